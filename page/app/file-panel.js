// File cards in the drawer: sending picked or dropped files and offering received ones.
import { state } from './state.js';
import { rtc } from './transport.js';
import { formatBytes, fileProgressText } from './format.js';
import { openDrawer } from './drawer.js';
import { refusalFor } from './session-rights.js';
import { admitIncomingFile, refuseIncomingFile, FILE_DECLINED } from './file-consent.js';
import { showToast } from './toast.js';
import { playNotificationSound } from './sound.js';
import { showPartnerToast, playPartnerChime } from './partner-notices.js';
import { byId } from './dom.js';
import { errorText } from './error-text.js';

// Cards are kept by file id: a partner-chosen id must not reach other elements through
// a document-wide id look-up (an id of "pill" would make "status-pill").
const cards = new Map();

// Files picked or dropped go out one after another, across selections.
let sendQueue = Promise.resolve();

const DOWNLOAD_ICON =
  '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4"/>' +
  '<polyline points="7 10 12 15 17 10"/><line x1="12" y1="15" x2="12" y2="3"/></svg>';

function makeCardId() {
  return Math.random().toString(36).substring(2, 9);
}

function part(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

// Finished cards beyond this go, oldest first, so a long session keeps a light page.
const MAX_CARDS = 200;

function forgetOldCards(list) {
  if (!list || cards.size <= MAX_CARDS) return;
  for (const [id, c] of cards) {
    if (cards.size <= MAX_CARDS) break;
    if (!c.ended) continue;
    c.card.remove();
    cards.delete(id);
  }
}

export function createFileCard({ fileId, name, size, direction }) {
  const card = part('div', 'file-card');
  card.id = `file-card-${fileId}`;

  const header = part('div', 'file-card-header');
  const nameEl = part('span', 'file-name', name);
  nameEl.title = name;
  header.append(nameEl, part('span', 'file-size', formatBytes(size)));

  const track = part('div', 'file-progress-bar-wrap');
  const bar = part('div', 'file-progress-bar');
  bar.id = `prog-${fileId}`;
  bar.style.width = '0%';
  track.append(bar);

  const footer = part('div', 'file-card-footer');
  const status = part('span', 'file-status', `${direction === 'upload' ? 'Sender...' : 'Mottar...'} 0%`);
  status.id = `status-${fileId}`;
  const action = part('div', 'file-action');
  action.id = `action-${fileId}`;
  footer.append(status, action);

  card.append(header, track, footer);
  const list = byId('files-list');
  list?.prepend(card);
  forgetOldCards(list);
  const notice = byId('files-empty-notice');
  if (notice) notice.style.display = 'none';
  cards.set(fileId, { card, bar, status, action });
}

// A new session starts with no cards. Their transfers ended with the last session; a received
// file's download link dies with its card.
export function clearFileCards() {
  for (const c of cards.values()) {
    clearTimeout(c.redraw);
    const href = c.action.querySelector('a.btn-download-file')?.href;
    if (href?.startsWith('blob:')) URL.revokeObjectURL(href);
  }
  cards.clear();
  const list = byId('files-list');
  const notice = byId('files-empty-notice');
  if (list) list.replaceChildren(...(notice ? [notice] : []));
  if (notice) notice.style.display = '';
}

// An "Avbryt" button in the card's action area while the transfer runs.
function offerCancel(fileId, onCancel) {
  const c = cards.get(fileId);
  if (!c) return;
  const button = part('button', 'btn-cancel-file', 'Avbryt');
  button.type = 'button';
  button.addEventListener('click', (e) => {
    e.preventDefault();
    button.disabled = true;
    onCancel();
  });
  c.action.replaceChildren(button);
}

// Progress comes for every chunk, hundreds a second on a fast link; the card is redrawn at most
// every PROGRESS_REDRAW_MS, always with the newest figures.
const PROGRESS_REDRAW_MS = 100;

function drawProgress(c) {
  if (c.ended || !c.latest) return;
  const { progress, offset, total, bytesPerSecond, secondsLeft } = c.latest;
  c.bar.style.width = `${progress}%`;
  c.status.textContent = fileProgressText(progress, offset, total, bytesPerSecond, secondsLeft);
  c.drawnAt = performance.now();
}

export function updateFileProgress(record) {
  const c = cards.get(record.fileId);
  if (!c || c.ended) return;
  c.latest = record;
  if (c.redraw) return;
  const wait = PROGRESS_REDRAW_MS - (performance.now() - (c.drawnAt ?? -Infinity));
  if (wait <= 0) {
    drawProgress(c);
    return;
  }
  c.redraw = setTimeout(() => {
    c.redraw = null;
    drawProgress(c);
  }, wait);
}

// The card of a transfer that ended without a file: why, in the danger colour.
export function failFileTransfer({ fileId, reason, cancelled }) {
  const c = cards.get(fileId);
  if (!c || c.ended) return;
  c.ended = true;
  c.card.classList.add('failed');
  c.status.textContent = cancelled ? reason : `Feilet: ${reason}`;
  c.status.style.color = 'var(--accent-danger)';
  c.action.replaceChildren();
}

export function completeFileTransfer({ fileId, name, downloadUrl, savedPath, direction }) {
  const c = cards.get(fileId);
  if (!c) return;
  c.ended = true;
  c.bar.style.width = '100%';
  c.status.textContent = direction === 'upload' ? 'Fullført' : 'Mottatt';
  c.status.style.color = 'var(--accent-success)';
  c.action.replaceChildren();
  if (savedPath) {
    // The desktop app has written the file already; the card says where.
    const where = part('div', 'file-saved-path', `Lagret i ${savedPath}`);
    where.title = savedPath;
    c.card.append(where);
  } else if (downloadUrl) {
    const link = document.createElement('a');
    link.className = 'btn-download-file';
    link.href = downloadUrl;
    link.download = name;
    link.innerHTML = DOWNLOAD_ICON;
    link.append(' Last ned');
    c.action.replaceChildren(link);
  }
}

async function sendOne(file, cardId, controller) {
  if (controller.signal.aborted) return;
  showToast(`Starter sending: ${file.name}`, 'info');
  const status = cards.get(cardId)?.status;
  if (status) status.textContent = 'Sender... 0%';
  try {
    await rtc.sendFile(file, (p) => updateFileProgress({ ...p, fileId: cardId }), { signal: controller.signal });
    completeFileTransfer({ fileId: cardId, name: file.name, size: file.size, direction: 'upload' });
    showToast(`Fil sendt: ${file.name}`, 'success');
    playNotificationSound();
  } catch (err) {
    const cancelled = err?.name === 'TransferCancelled';
    failFileTransfer({ fileId: cardId, reason: err.message, cancelled });
    if (!cancelled) alert(`Feil ved filoverføring: ${errorText(err)}`);
    else if (err.by === 'partner') showToast(`${file.name}: ${err.message}`, 'warning');
  }
}

// On the operator: the host's grant decides whether this side may send files.
function sendRefusal() {
  return state.isHosting ? null : refusalFor(state.partnerRights, 'files');
}

export function showFilesRight() {
  const reason = sendRefusal();
  byId('file-dropzone')?.classList.toggle('refused', Boolean(reason));
  const browse = byId('btn-browse-file');
  if (browse) browse.title = reason ?? '';
  const note = byId('files-rights-note');
  if (note) {
    note.textContent = reason ?? '';
    note.hidden = !reason;
  }
}

// Every file gets its card at once; the sends queue behind whatever is being sent.
export function handleFilesSelected(files) {
  if (!files || files.length === 0) return sendQueue;
  const refusal = sendRefusal();
  if (refusal) {
    showToast(refusal, 'warning');
    return sendQueue;
  }
  for (const file of Array.from(files)) {
    const cardId = makeCardId();
    const controller = new AbortController();
    createFileCard({ fileId: cardId, name: file.name, size: file.size, direction: 'upload' });
    const status = cards.get(cardId)?.status;
    if (status) status.textContent = 'Venter...';
    offerCancel(cardId, () => {
      controller.abort();
      failFileTransfer({ fileId: cardId, reason: 'Overføringen ble avbrutt.', cancelled: true });
    });
    sendQueue = sendQueue.then(() => sendOne(file, cardId, controller));
  }
  return sendQueue;
}

export function handleFileTransferStart({ fileId, name, size }) {
  createFileCard({ fileId, name, size, direction: 'download' });
  offerCancel(fileId, () => rtc.cancelFileTransfer(fileId));
  openDrawer('files');
}

// The user's answer to a file the partner wants to send: "Godta" or "Avslå" on its card.
function askAboutFile({ fileId, name }) {
  const c = cards.get(fileId);
  if (!c) return Promise.resolve(false);
  showPartnerToast('files', `Partneren vil sende deg en fil: ${name}`, 'info');
  c.status.textContent = 'Venter på at du godtar filen';
  return new Promise((resolve) => {
    const choice = part('div', 'file-choice');
    const answer = (yes) => (e) => {
      e.preventDefault();
      c.asked = null;
      if (yes) {
        c.status.textContent = 'Mottar... 0%';
        offerCancel(fileId, () => rtc.cancelFileTransfer(fileId));
      }
      resolve(yes);
    };
    const accept = part('button', 'btn-accept-file', 'Godta');
    accept.type = 'button';
    accept.addEventListener('click', answer(true));
    const reject = part('button', 'btn-reject-file', 'Avslå');
    reject.type = 'button';
    reject.addEventListener('click', answer(false));
    choice.append(accept, reject);
    c.action.replaceChildren(choice);
    c.asked = resolve;
  });
}

export { refuseIncomingFile as refuseFile };

// A file the partner sent that the session does not grant: said once in a while, never as a card.
export function handleFileRefused({ name }, reason) {
  showPartnerToast('files', `Partneren prøvde å sende «${name}». ${reason}`, 'warning');
}

// The transport asks here before a received file may land.
export function admitFile(info) {
  return admitIncomingFile(info, askAboutFile).then((decision) => {
    if (decision.accepted) showPartnerToast('files', `Mottar fil: ${info.name}`, 'info');
    return decision;
  });
}

export function handleFileTransferProgress({ fileId, receivedBytes, totalBytes, progress, bytesPerSecond, secondsLeft }) {
  updateFileProgress({ fileId, progress, offset: receivedBytes, total: totalBytes, bytesPerSecond, secondsLeft });
}

export function handleFileTransferComplete(record) {
  completeFileTransfer({ ...record, direction: 'download' });
  playPartnerChime();
  showPartnerToast('files', `Fil mottatt: ${record.savedName ?? record.name}`, 'success');
}

export function handleFileTransferFailed(record) {
  // A question still open is answered no more.
  cards.get(record.fileId)?.asked?.(false);
  // The user's own "Avslå" needs no news either.
  if (record.reason === FILE_DECLINED && !record.byPartner) {
    failFileTransfer({ ...record, reason: 'Avslått', cancelled: true });
    return;
  }
  failFileTransfer(record);
  // A cancel from this side needs no news; anything else says why.
  if (!record.cancelled || record.byPartner) showPartnerToast('file-problems', `${record.name}: ${record.reason}`, 'warning');
}

export function setupFilePicking() {
  const input = byId('file-input-elem');
  byId('btn-browse-file')?.addEventListener('click', (e) => {
    e.preventDefault();
    input?.click();
  });
  input?.addEventListener('change', () => {
    const files = Array.from(input.files ?? []);
    input.value = '';
    handleFilesSelected(files);
  });
  const zone = byId('file-dropzone');
  zone?.addEventListener('dragover', (e) => {
    e.preventDefault();
    zone.classList.add('dragover');
  });
  zone?.addEventListener('dragleave', () => zone.classList.remove('dragover'));
  zone?.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('dragover');
    handleFilesSelected(Array.from(e.dataTransfer?.files ?? []));
  });
}
