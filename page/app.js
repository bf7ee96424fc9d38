// The page's controller entry: the load sequence, then the bootstrap in its fixed order.
import { defaultSignalingUrl } from './config.js';
import { markDesktopRoot } from './app/environment.js';
import { setupThemeToggle } from './app/theme.js';
import { setupNavigation, showDefaultEndpoint } from './app/views.js';
import { setupPortalLauncher } from './app/portal.js';

// Load sequence: environment, store and state record, element look-ups, the transport.
markDesktopRoot();

function setupEventListeners() {
  showDefaultEndpoint(defaultSignalingUrl);
  // Credential card, connect form, session buttons, drawer, fullscreen, settings dialog,
  // permission banner, input forwarding and the recent list come here, then:
  setupAuthAndDeviceListeners();
}

function setupAuthAndDeviceListeners() {
  // Unattended settings first, then navigation, then the account and device handlers.
  setupNavigation();
}

function bootstrap() {
  setupThemeToggle();
  setupEventListeners();
  // Update banner and update-check button.
  setupPortalLauncher();
  // Restore the signed-in user, open the signaling link, schedule the silent update check.
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', bootstrap, { once: true });
} else {
  bootstrap();
}
