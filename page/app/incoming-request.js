// The host's answer to an incoming request: unattended, through the consent modal, or a confirm box.
import { state } from './state.js';
import { captureScreen, endSessionWhenSharingStops } from './screen-capture.js';
import { openHostInput } from './remote-input.js';
import { startCleanPanel } from './session-panel.js';
import { showToast } from './toast.js';
import { byId } from './dom.js';
import { errorText } from './error-text.js';

const BUSY_REASON = 'Verten er opptatt i en annen økt.';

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
async function acceptWith(call, stream) {
  if (call.withdrawn) {
    for (const track of stream?.getTracks?.() ?? []) track.stop();
    return false;
  }
  endSessionWhenSharingStops(stream);
  startCleanPanel();
  // Set before the answer goes out so the first input of the session is not lost.
  state.isHosting = true;
  openHostInput();
  try {
    await call.accept(stream ?? null);
  } catch (err) {
    state.isHosting = false;
    throw err;
  }
  return true;
}

async function acceptUnattended(call) {
  console.log('[Skarvo] Auto-accepting unattended remote session from:', call.fromId);
  let stream = null;
  try {
    stream = await captureScreen();
  } catch (err) {
    console.warn('Kunne ikke hente skjermopptak for uovervåket økt:', err);
  }
  if (!(await acceptWith(call, stream))) return;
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

function askForConsent(call, modal, acceptButton, rejectButton) {
  const desc = byId('incoming-caller-desc');
  if (desc) desc.textContent = `Operatør ${call.fromId} (${call.deviceName}) ber om å koble til og se skjermen din.`;

  const onAccept = async () => {
    closeConsentModal();
    let stream = null;
    try {
      stream = await captureScreen();
    } catch (err) {
      console.warn('Kunne ikke hente skjermopptak:', err);
      alert(`Kunne ikke hente skjermopptak: ${errorText(err)}`);
    }
    if (await acceptWith(call, stream)) showHostBanner(`Du fjernstyres nå av ${call.fromId}.`);
  };
  const onReject = () => {
    closeConsentModal();
    call.reject('Brukeren avslo tilkoblingsforespørselen');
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
    await acceptWith(call, stream);
  } else {
    call.reject('Avslått');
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
