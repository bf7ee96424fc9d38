// The clipboard box in the drawer: sending this machine's text, receiving the partner's.
import { rtc } from './transport.js';
import { showToast } from './toast.js';
import { playNotificationSound } from './sound.js';
import { byId } from './dom.js';

function preview() {
  return byId('clipboard-preview');
}

export function clearClipboardPreview() {
  const box = preview();
  if (box) box.value = '';
}

export function handleClipboardReceived(text) {
  const box = preview();
  if (box) box.value = text;
  showToast('Utklippstavle mottatt fra partner', 'success');
  playNotificationSound();
  Promise.resolve()
    .then(() => navigator.clipboard.writeText(text))
    .catch((err) => console.warn('[Skarvo] Received clipboard text left in the preview only:', err));
}

export function setupClipboardPanel() {
  byId('btn-send-my-clipboard')?.addEventListener('click', async () => {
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
