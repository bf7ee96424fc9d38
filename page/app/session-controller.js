// The remote-support workflow: status, registration, dialling, the operator's session view,
// the host's answer, display switch, ending a session, settings, permissions and fullscreen.
import { state, storage } from './state.js';
import { isDesktopApp } from './environment.js';
import { invokeNative } from './native.js';
import { formatPartnerId, countDigits } from './identity.js';
import { connectionLabel, lockoutText, securityTitle, signalingEncrypted } from './format.js';
import { setStatusPill } from './status-pill.js';
import { writeLocal } from './storage.js';
import { rtc, createTransport } from './transport.js';
import { showLocalId, renewPasscode } from './credentials.js';
import { dialPartner, setPlaceholderText } from './dial.js';
import { handleIncomingCall, dismissPendingRequest } from './incoming-request.js';
import { closeHostInput, handleDataMessage, releaseHostInput, releaseOperatorInput } from './remote-input.js';
import { focusRemoteView } from './remote-view.js';
import { closeDrawer } from './drawer.js';
import { startCleanPanel } from './session-panel.js';
import { handleChatMessage } from './chat-panel.js';
import { handleClipboardReceived } from './clipboard-panel.js';
import {
  handleFileTransferStart,
  handleFileTransferProgress,
  handleFileTransferComplete,
  handleFileTransferFailed,
  admitFile,
  refuseFile,
  handleFileRefused,
} from './file-panel.js';
import { showToast } from './toast.js';
import { playNotificationSound } from './sound.js';
import { byId } from './dom.js';
import { handlePartnerRights, resetPartnerRights, showModeBadge } from './operator-rights.js';
import { endHostRights } from './host-rights.js';
import { handlePartnerFlood } from './partner-notices.js';
import { errorText } from './error-text.js';
import { captureHostScreen, endHostMonitors, handleShowMonitor, showNextMonitor } from './host-monitors.js';
import { handleMonitors, resetMonitorPicker } from './monitor-picker.js';

// Reasons a session end carries to the partner, in the partner's words.
const END_TEXTS = {
  operatorDisconnected: 'Operatøren koblet fra økten.',
  operatorEnded: 'Operatøren avsluttet økten.',
  hostEnded: 'Verten avsluttet fjernstyringen.',
  windowClosed: { host: 'Verten lukket Skarvo-vinduet.', operator: 'Operatøren lukket Skarvo-vinduet.' },
  tabClosed: { host: 'Verten lukket nettleserfanen.', operator: 'Operatøren lukket nettleserfanen.' },
};

function setConnectButton(text, opacity) {
  const label = byId('btn-connect-text');
  if (label) label.textContent = text;
  const button = byId('btn-connect');
  if (button && opacity !== undefined) button.style.opacity = String(opacity);
}

function showPlaceholder() {
  const placeholder = byId('stream-placeholder');
  if (placeholder) placeholder.style.display = 'flex';
  const video = byId('remote-video');
  if (video) video.style.display = 'none';
}

// ---- transport callbacks ----

function handleStatusChange(status, message) {
  setStatusPill(status, { encrypted: signalingEncrypted(state.signalingUrl), title: securityTitle(state.signalingUrl) });
  const text = byId('status-text');
  if (text) text.textContent = message;
  const label = byId('vps-connection-label');
  if (label) label.textContent = connectionLabel(state.signalingUrl);
}

function handleRegistered(id, deviceSecret) {
  state.localId = id;
  state.deviceSecret = deviceSecret || '';
  try {
    storage.setItem('skarvo_device_id', id);
    if (deviceSecret) storage.setItem('skarvo_device_secret', deviceSecret);
    else storage.removeItem('skarvo_device_secret');
  } catch (err) {
    console.warn('[Skarvo] Could not keep the assigned id:', err);
  }
  showLocalId();
}

function handleRemoteTrack(stream) {
  const placeholder = byId('stream-placeholder');
  if (placeholder) placeholder.style.display = 'none';
  const video = byId('remote-video');
  if (video) {
    video.style.display = 'block';
    video.srcObject = stream;
    video.play()?.catch?.((err) => console.warn('Autoplay info:', err));
  }
  byId('session-overlay')?.classList.add('active');
  focusRemoteView();
  state.inSession = true;
  setConnectButton('Avslutt økt / Koble fra');
  byId('btn-connect')?.classList.add('btn-disconnect-active');
}

function handleSessionStarted({ deviceName, isDesktop }) {
  startCleanPanel();
  state.remoteDeviceName = deviceName;
  state.remoteIsDesktop = isDesktop;
  state.hasWarnedWebControl = false;
  setPlaceholderText('Tilkoblet! Venter på videostrøm fra partner...');
  const badge = byId('session-mode-badge');
  if (badge) badge.style.display = '';
  showModeBadge();
  if (!isDesktop) {
    showToast(
      'Info: Verten deler via nettleser (kun skjermvisning). For å styre mus og tastatur må verten åpne Skarvo skrivebordsapp.',
      'info',
      7000,
    );
  }
}

function handleTelemetryUpdate({ rtt, fps }) {
  const latency = byId('stat-latency');
  if (latency && rtt !== null && rtt !== undefined) latency.textContent = `${rtt} ms`;
  const rate = byId('stat-fps');
  if (rate) rate.textContent = `${fps} FPS`;
}

// The partner is unreachable for now; the transport tries to get it back. Nothing may stay
// pressed on the host while the operator cannot reach it.
function handleConnectionInterrupted(message) {
  if (state.isHosting) releaseHostInput();
  releaseOperatorInput();
  showToast(message, 'warning', 8000);
}

function handleConnectionResumed(message) {
  showToast(message, 'success');
}

// The partner or the server said no: back to the connect form, the ID still in it, with the reason.
function handleDialRefused({ reason, retryAfter }) {
  byId('session-overlay')?.classList.remove('active');
  showPlaceholder();
  state.inSession = false;
  setConnectButton('Koble til enhet', 1);
  byId('btn-connect')?.classList.remove('btn-disconnect-active');
  alert(`Kunne ikke opprette tilkobling: ${retryAfter ? lockoutText(retryAfter) : reason}`);
  byId('remote-pass-input')?.focus();
}

// What this side's user is told when they ended the session themselves; the partner gets the
// reason phrased for them.
let ownEndText = null;

function endSession(reasonForPartner, textHere) {
  ownEndText = textHere;
  try {
    rtc.disconnectSession(reasonForPartner);
  } finally {
    ownEndText = null;
  }
}

function handleSessionEnded(reason, { linkLost = false } = {}) {
  if (linkLost) showToast(reason, 'warning', 8000);
  else showToast(ownEndText ?? reason, 'info', 6000);
  if (state.isHosting) {
    releaseHostInput();
    closeHostInput();
    endHostMonitors();
  }
  resetMonitorPicker();
  releaseOperatorInput();
  state.isHosting = false;
  endHostRights();
  resetPartnerRights();
  dismissPendingRequest();

  byId('session-overlay')?.classList.remove('active');
  const banner = byId('host-session-banner');
  if (banner) banner.style.display = 'none';
  showPlaceholder();
  const video = byId('remote-video');
  if (video) video.srcObject = null;

  state.inSession = false;
  closeDrawer();

  setConnectButton('Koble til enhet', 1);
  byId('btn-connect')?.classList.remove('btn-disconnect-active');

  setStatusPill('ready');
  const text = byId('status-text');
  if (text) text.textContent = 'Sikker tilkobling (DTLS-SRTP AES-256)';

  renewPasscode({ withUnattended: true });
  console.log('[Skarvo] Økt avsluttet:', reason);
}

export function createSessionTransport() {
  return createTransport({
    onStatusChange: handleStatusChange,
    onRegistered: handleRegistered,
    onIncomingCall: handleIncomingCall,
    onSessionStarted: handleSessionStarted,
    onRemoteTrack: handleRemoteTrack,
    onTelemetryUpdate: handleTelemetryUpdate,
    onSessionEnded: handleSessionEnded,
    onDialRefused: handleDialRefused,
    onConnectionInterrupted: handleConnectionInterrupted,
    onConnectionResumed: handleConnectionResumed,
    onDataMessage: handleDataMessage,
    onChatMessage: handleChatMessage,
    onClipboardReceived: handleClipboardReceived,
    onFileTransferStart: handleFileTransferStart,
    onFileTransferProgress: handleFileTransferProgress,
    onFileTransferComplete: handleFileTransferComplete,
    onFileTransferFailed: handleFileTransferFailed,
    onSessionRights: handlePartnerRights,
    onMonitors: handleMonitors,
    onShowMonitor: (msg) => {
      // Only the page that accepted the partner shows its screen.
      if (state.isHosting) handleShowMonitor(msg);
    },
    onPartnerFlood: handlePartnerFlood,
    admitFile,
    refuseFile,
    onFileRefused: handleFileRefused,
  });
}

// ---- operator: dialling and ending ----

function endOwnSession(reasonForPartner, textHere) {
  releaseOperatorInput();
  endSession(reasonForPartner, textHere);
}

async function dialFromForm() {
  if (state.inSession) {
    endOwnSession(END_TEXTS.operatorEnded, 'Du avsluttet økten.');
    return;
  }
  const id = (byId('remote-id-input')?.value ?? '').trim();
  const password = (byId('remote-pass-input')?.value ?? '').trim();
  if (countDigits(id) < 9) {
    alert('Vennligst oppgi en gyldig 9-sifret partner-ID');
    return;
  }
  await dialPartner(id, password, {
    onDialling: () => setConnectButton('Kobler til...', 0.7),
    onFailure: (err) => {
      alert(`Kunne ikke opprette tilkobling: ${errorText(err)}`);
      setConnectButton('Koble til enhet', 1);
    },
  });
}

export function setupPartnerIdField() {
  const input = byId('remote-id-input');
  input?.addEventListener('input', () => {
    input.value = formatPartnerId(input.value);
  });
}

export function setupConnectButton() {
  byId('btn-connect')?.addEventListener('click', (e) => {
    e.preventDefault();
    dialFromForm();
  });
}

export function setupDisconnectButtons() {
  byId('btn-disconnect')?.addEventListener('click', (e) => {
    e.preventDefault();
    e.stopPropagation();
    console.log('[Skarvo] Operator disconnect clicked');
    endOwnSession(END_TEXTS.operatorDisconnected, 'Du koblet fra økten.');
  });
  byId('btn-host-disconnect')?.addEventListener('click', (e) => {
    e.preventDefault();
    e.stopPropagation();
    console.log('[Skarvo] Host disconnect clicked');
    endSession(END_TEXTS.hostEnded, 'Du avsluttet fjernstyringen.');
  });
}

// A page that goes away (window or tab closed, reload) ends its session itself, so the partner
// learns who left instead of only that the link broke. The page never asks to stay, so leaving
// follows its before-unload, which runs while the page is still whole; pagehide catches the rest.
export function setupSessionFarewell() {
  const leave = () => {
    if (!rtc?.activePartnerId) return;
    const { host, operator } = isDesktopApp ? END_TEXTS.windowClosed : END_TEXTS.tabClosed;
    releaseOperatorInput();
    rtc.leave(state.isHosting ? host : operator);
  };
  window.addEventListener('beforeunload', leave);
  window.addEventListener('pagehide', leave);
  // A page kept by the browser's back-forward cache comes back without its link.
  window.addEventListener('pageshow', (e) => {
    if (e.persisted && !rtc?.signaling.isOpen()) rtc?.connectSignaling();
  });
}

// ---- host: display switch ----

export function setupDisplaySwitch() {
  byId('btn-host-switch-screen')?.addEventListener('click', async (e) => {
    e.preventDefault();
    try {
      // The app's capture shows no picker: its switch steps through the monitors instead.
      if (!(await showNextMonitor())) await rtc.replaceMediaStream(await captureHostScreen());
      showToast('Skjermkilde ble oppdatert!', 'success');
      playNotificationSound();
    } catch (err) {
      if (err?.name === 'NotAllowedError') return;
      alert(`Kunne ikke bytte skjerm: ${errorText(err)}`);
    }
  });
}

// ---- fullscreen, settings, permissions ----

export function setupFullscreen() {
  byId('btn-fullscreen')?.addEventListener('click', () => {
    const done = document.fullscreenElement ? document.exitFullscreen() : byId('session-overlay')?.requestFullscreen();
    done?.catch?.((err) => console.warn('[Skarvo] Fullscreen change refused:', err));
  });
}

export function setupSettingsModal() {
  const modal = byId('settings-modal');
  byId('btn-open-settings')?.addEventListener('click', () => modal?.classList.add('active'));
  byId('btn-close-settings')?.addEventListener('click', () => modal?.classList.remove('active'));
  byId('btn-save-settings')?.addEventListener('click', (e) => {
    e.preventDefault();
    const url = (byId('setting-vps-domain')?.value ?? '').trim();
    if (url) {
      state.signalingUrl = url;
      try {
        writeLocal('skarvo_signaling_url', url);
      } catch (err) {
        console.error('[Skarvo] Could not store the signaling URL:', err);
        showToast(`Kunne ikke lagre innstillingen: ${errorText(err)}`, 'warning');
      }
      rtc.signalingUrl = url;
      rtc.connectSignaling();
    }
    modal?.classList.remove('active');
  });
}

export function showSettingsField() {
  const field = byId('setting-vps-domain');
  if (field) field.value = state.signalingUrl;
}

export function setupPermissionBanner() {
  if (!isDesktopApp) return;
  invokeNative('check_permissions')
    .then((result) => {
      if (result && (result.screen_recording === false || result.accessibility === false)) {
        const banner = byId('permission-banner');
        if (banner) banner.style.display = 'flex';
      }
    })
    .catch((err) => console.warn('[Skarvo] Permission query failed:', err));
  byId('btn-request-perms')?.addEventListener('click', () => {
    invokeNative('open_permission_settings').catch((err) => console.warn('[Skarvo] Could not open the settings:', err));
  });
}
