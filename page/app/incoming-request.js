// The host's answer to an incoming request: unattended, through the consent modal, or a confirm box.
import { state } from './state.js';
import { isDesktopApp } from './environment.js';
import { rtc } from './transport.js';
import { openHostInput } from './remote-input.js';
import { renewPasscode } from './credentials.js';
import { DEFAULT_RIGHTS, rightsAtStart } from './session-rights.js';
import { startHostRights, endHostRights } from './host-rights.js';
import { createRejectionMemory } from './rejection-memory.js';
import { removeInvisibleFormatting } from '../webrtc/visible-text.js';
import { startCleanPanel } from './session-panel.js';
import { showToast } from './toast.js';
import { byId } from './dom.js';
import { errorText } from './error-text.js';
import { captureHostScreen, endHostMonitors, startHostMonitors } from './host-monitors.js';

const BUSY_REASON = 'Verten er opptatt i en annen økt.';
const REJECTED_REASON = 'Brukeren avslo tilkoblingsforespørselen';
const HELD_REASON = 'Verten avslo nylig en forespørsel fra deg. Vent noen minutter før du prøver igjen.';

// A partner turned down may not put the question again for a while.
const rejected = createRejectionMemory();

// Stopping the share through the engine's own bar ends the session. The transport clears
// onended during teardown, so the property (not a listener) is used here.
function endSessionWhenSharingStops(stream) {
  for (const track of stream?.getVideoTracks?.() ?? []) {
    track.onended = () => {
      console.log('[Skarvo] Host stopped screen sharing via native browser bar');
      rtc.disconnectSession('Skjermdeling ble stoppet av verten.');
    };
  }
}

// The request that the open consent modal answers, with the handlers attached for it.
let pending = null;
// The request being answered on any path; marked withdrawn when its session ends first.
let current = null;

function showHostBanner(text) {
  const label = byId('host-session-text');
  if (label) label.textContent = text;
  const banner = byId('host-session-banner');
  if (banner) banner.style.display = 'flex';
}

// Returns false when the operator gave up while the capture was being chosen.
async function acceptWith(call, stream, chosenRights) {
  if (call.withdrawn) {
    for (const track of stream?.getTracks?.() ?? []) track.stop();
    return false;
  }
  endSessionWhenSharingStops(stream);
  startCleanPanel();
  // Set before the answer goes out so the first input of the session is not lost. Without a
  // picture the partner would steer blind: control waits until the host grants it.
  state.isHosting = true;
  startHostRights(rightsAtStart(chosenRights, { canInject: isDesktopApp, hasPicture: Boolean(stream) }));
  openHostInput();
  try {
    await call.accept(stream ?? null);
    startHostMonitors();
  } catch (err) {
    state.isHosting = false;
    endHostRights();
    endHostMonitors();
    throw err;
  }
  return true;
}

// A refusal by the user: the passcode the partner knows is spent, and the partner waits.
function rejectByUser(call, reason) {
  rejected.remember(call.fromId);
  call.reject(reason);
  renewPasscode({ withUnattended: true });
}

async function acceptUnattended(call) {
  console.log('[Skarvo] Auto-accepting unattended remote session from:', call.fromId);
  let stream = null;
  try {
    stream = await captureHostScreen();
  } catch (err) {
    console.warn('Kunne ikke hente skjermopptak for uovervåket økt:', err);
  }
  if (!(await acceptWith(call, stream, state.unattendedRights))) return;
  showHostBanner(`Du fjernstyres nå uovervåket av ${call.fromId}.`);
  showToast(`Uovervåket økt godkjent fra ${call.fromId}`, 'info');
}

function closeConsentModal() {
  byId('incoming-modal')?.classList.remove('active');
  if (!pending) return;
  pending.accept.removeEventListener('click', pending.onAccept);
  pending.reject.removeEventListener('click', pending.onReject);
  pending = null;
}

// The ID is what the server vouches for; the name is whatever the partner typed.
function describeCaller(call) {
  const desc = byId('incoming-caller-desc');
  if (desc) desc.textContent = `Partner-ID ${call.fromId} ber om å koble til denne maskinen.`;
  const name = byId('incoming-caller-name');
  if (name) {
    const said = removeInvisibleFormatting(call.deviceName).trim();
    name.textContent = said ? `Navnet partneren oppgir om seg selv (ikke bekreftet): «${said}»` : '';
  }
}

function showRightsChoice() {
  const view = byId('incoming-mode-view');
  const control = byId('incoming-mode-control');
  if (control) {
    control.disabled = !isDesktopApp;
    control.checked = isDesktopApp && DEFAULT_RIGHTS.control;
  }
  if (view) view.checked = !control?.checked;
  const note = byId('incoming-control-note');
  if (note) note.hidden = isDesktopApp;
  for (const name of ['clipboard', 'files']) {
    const box = byId(`incoming-right-${name}`);
    if (box) box.checked = DEFAULT_RIGHTS[name];
  }
}

function chosenRights() {
  return {
    control: Boolean(byId('incoming-mode-control')?.checked),
    clipboard: Boolean(byId('incoming-right-clipboard')?.checked),
    files: Boolean(byId('incoming-right-files')?.checked),
  };
}

function askForConsent(call, modal, acceptButton, rejectButton) {
  describeCaller(call);
  showRightsChoice();

  const onAccept = async () => {
    const rights = chosenRights();
    closeConsentModal();
    let stream = null;
    try {
      stream = await captureHostScreen();
    } catch (err) {
      console.warn('Kunne ikke hente skjermopptak:', err);
      alert(`Kunne ikke hente skjermopptak: ${errorText(err)}`);
    }
    if (await acceptWith(call, stream, rights)) showHostBanner(`Du fjernstyres nå av ${call.fromId}.`);
  };
  const onReject = () => {
    closeConsentModal();
    rejectByUser(call, REJECTED_REASON);
  };
  const run = (fn) => () => fn().catch?.((err) => reportAcceptFailure(err));
  pending = { call, accept: acceptButton, reject: rejectButton, onAccept: run(onAccept), onReject };
  acceptButton.addEventListener('click', pending.onAccept);
  rejectButton.addEventListener('click', pending.onReject);
  modal.classList.add('active');
}

function reportAcceptFailure(err) {
  console.error('[Skarvo] Accepting the session failed:', err);
  alert(`Kunne ikke godta tilkoblingen: ${errorText(err)}`);
}

async function askWithConfirm(call) {
  if (confirm(`Innkommende forespørsel fra ${call.fromId}. Dele skjerm?`)) {
    let stream = null;
    try {
      stream = await navigator.mediaDevices.getDisplayMedia({ video: true });
    } catch (err) {
      console.warn('Kunne ikke hente skjermopptak:', err);
      alert(`Kunne ikke hente skjermopptak: ${errorText(err)}`);
    }
    await acceptWith(call, stream, DEFAULT_RIGHTS);
  } else {
    rejectByUser(call, 'Avslått');
  }
}

export function handleIncomingCall(call) {
  if (pending) {
    // One press must never answer two requests: the modal keeps its first request.
    console.warn('[Skarvo] Refused a second request while the consent dialog is open:', call.fromId);
    call.reject(BUSY_REASON);
    return;
  }
  current = call;
  if (call.unattended && state.allowUnattended) {
    acceptUnattended(call).catch(reportAcceptFailure);
    return;
  }
  if (rejected.isHeld(call.fromId)) {
    console.warn('[Skarvo] Refused a request from a partner turned down a moment ago:', call.fromId);
    call.reject(HELD_REASON);
    return;
  }
  const modal = byId('incoming-modal');
  const acceptButton = byId('btn-accept-incoming');
  const rejectButton = byId('btn-reject-incoming');
  if (!modal || !acceptButton || !rejectButton) {
    askWithConfirm(call).catch(reportAcceptFailure);
    return;
  }
  askForConsent(call, modal, acceptButton, rejectButton);
}

// The session ended: a request not yet answered (the operator gave up) is answered no more.
export function dismissPendingRequest() {
  if (current) current.withdrawn = true;
  current = null;
  if (pending) closeConsentModal();
}
