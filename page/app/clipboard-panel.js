// The clipboard box in the drawer: sending this machine's text, receiving the partner's. A
// received text waits in the box until "Kopier" puts it on this machine's clipboard, unless the
// user lets received texts apply at once: a pasted command must not come from the partner unseen.
import { state } from './state.js';
import { rtc } from './transport.js';
import { allows, refusalFor } from './session-rights.js';
import { showToast } from './toast.js';
import { playNotificationSound } from './sound.js';
import { showPartnerToast, playPartnerChime } from './partner-notices.js';
import { byId } from './dom.js';

function preview() {
  return byId('clipboard-preview');
}

export function clearClipboardPreview() {
  const box = preview();
  if (box) box.value = '';
}

function writeSystemClipboard(text) {
  return Promise.resolve()
    .then(() => navigator.clipboard.writeText(text))
    .catch((err) => console.warn('[Skarvo] Received clipboard text left in the preview only:', err));
}

export function handleClipboardReceived(text) {
  // A host applies nothing the session does not grant.
  if (state.isHosting && !allows(state.hostRights, 'clipboard')) {
    console.warn('[Skarvo] Ignored clipboard text: the session does not grant the clipboard');
    return;
  }
  const box = preview();
  if (box) box.value = text;
  playPartnerChime();
  if (state.autoApplyClipboard) {
    showPartnerToast('clipboard', 'Utklippstavle mottatt fra partner', 'success');
    writeSystemClipboard(text);
  } else {
    showPartnerToast('clipboard', 'Utklippstavle mottatt fra partner. Trykk «Kopier» for å bruke den.', 'info');
  }
}

// On the operator: the host's grant decides whether this side may send its clipboard.
export function showClipboardRight() {
  const reason = state.isHosting ? null : refusalFor(state.partnerRights, 'clipboard');
  const button = byId('btn-send-my-clipboard');
  if (button) {
    button.disabled = Boolean(reason);
    button.title = reason ?? '';
  }
  const note = byId('clipboard-rights-note');
  if (note) {
    note.textContent = reason ?? '';
    note.hidden = !reason;
  }
}

export function setupClipboardPanel() {
  byId('btn-send-my-clipboard')?.addEventListener('click', async () => {
    const reason = state.isHosting ? null : refusalFor(state.partnerRights, 'clipboard');
    if (reason) {
      showToast(reason, 'warning');
      return;
    }
    let text;
    try {
      text = await navigator.clipboard.readText();
    } catch {
      alert('Nettleseren blokkerte tilgang til utklippstavlen. Vennligst lim inn manuelt.');
      return;
    }
    if (!text) {
      alert('Utklippstavlen din er tom.');
      return;
    }
    rtc.sendClipboard(text);
    const box = preview();
    if (box) box.value = text;
    showToast('Utklippstavle sendt til partner!', 'success');
    playNotificationSound();
  });
  byId('btn-copy-received-clip')?.addEventListener('click', () => {
    const text = preview()?.value;
    if (!text) return;
    navigator.clipboard?.writeText(text)?.catch?.((err) => console.warn('[Skarvo] Copy failed:', err));
    showToast('Kopiert til din utklippstavle!', 'success');
    playNotificationSound();
  });
}
