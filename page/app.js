// The page's controller entry: the load sequence, then the bootstrap in its fixed order.
import { defaultSignalingUrl } from './config.js';
import { markDesktopRoot } from './app/environment.js';
import { setupThemeToggle } from './app/theme.js';
import { setupNavigation, showDefaultEndpoint, bindViewState } from './app/views.js';
import { setupPortalLauncher } from './app/portal.js';
import { state } from './app/state.js';
import { createSessionTransport, setupSessionListeners, setupUnattendedSettings } from './app/session-bootstrap.js';
import { setupAccountListeners, loadCurrentUser } from './app/accounts.js';
import { setupDeviceListeners, loadDevices } from './app/devices.js';
import { setupPasswordChange } from './app/password-change.js';
import { setupUpdaterListeners, checkForAppUpdates } from './app/update-check.js';

// Load sequence: environment, store and state record, element look-ups, the transport.
markDesktopRoot();
bindViewState(state, loadDevices);
const rtc = createSessionTransport();

function setupEventListeners() {
  showDefaultEndpoint(defaultSignalingUrl);
  // Credential card, connect form, session buttons, drawer, fullscreen, settings dialog,
  // permission banner, input forwarding and the recent list, then:
  setupSessionListeners();
  setupAuthAndDeviceListeners();
}

function setupAuthAndDeviceListeners() {
  // Unattended settings first, then navigation, then the account and device handlers.
  setupUnattendedSettings();
  setupNavigation();
  setupAccountListeners();
  setupPasswordChange();
  setupDeviceListeners();
}

function bootstrap() {
  setupThemeToggle();
  setupEventListeners();
  setupUpdaterListeners();
  setupPortalLauncher();
  loadCurrentUser();
  rtc.connectSignaling();
  setTimeout(() => checkForAppUpdates(false), 3000);
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', bootstrap, { once: true });
} else {
  bootstrap();
}
