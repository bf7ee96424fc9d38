// The session front end's part of the bootstrap, in the page's fixed wiring order.
import { showLocalId, showPasscode, setupCredentialCard } from './credentials.js';
import {
  showSettingsField, setupPartnerIdField, setupConnectButton, setupDisconnectButtons, setupDisplaySwitch,
  setupFullscreen, setupSettingsModal, setupPermissionBanner, setupSessionFarewell,
} from './session-controller.js';
import { setupDrawer } from './drawer.js';
import { setupChatForm } from './chat-panel.js';
import { setupFilePicking } from './file-panel.js';
import { setupClipboardPanel } from './clipboard-panel.js';
import { setupInputForwarding } from './remote-input.js';
import { setupMonitorPicker } from './monitor-picker.js';
import { renderRecentConnections } from './recent-connections.js';
import { setupHostRightsSwitches } from './host-rights.js';
import { setupSessionSettings } from './session-settings.js';

export { createSessionTransport } from './session-controller.js';
export { setupUnattendedSettings } from './credentials.js';

// Everything of setupEventListeners before the account and device handlers.
export function setupSessionListeners() {
  showLocalId();
  showPasscode();
  showSettingsField();
  setupCredentialCard();
  setupPartnerIdField();
  setupConnectButton();
  setupDisconnectButtons();
  setupSessionFarewell();
  setupDisplaySwitch();
  setupMonitorPicker();
  setupHostRightsSwitches();
  setupDrawer();
  setupChatForm();
  setupFilePicking();
  setupClipboardPanel();
  setupFullscreen();
  setupSettingsModal();
  setupSessionSettings();
  setupPermissionBanner();
  setupInputForwarding();
  renderRecentConnections();
}
