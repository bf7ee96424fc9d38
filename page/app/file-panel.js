// File cards in the drawer: sending picked or dropped files and offering received ones.
import { rtc } from './transport.js';
import { formatBytes, fileProgressText } from './format.js';
import { openDrawer } from './drawer.js';
import { showToast } from './toast.js';
import { playNotificationSound } from './sound.js';

// Cards are kept by file id: a partner-chosen id must not reach other elements through
// a document-wide id look-up (an id of "pill" would make "status-pill").
const cards = new Map();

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
  document.getElementById('files-list')?.prepend(card);
  const notice = document.getElementById('files-empty-notice');
  if (notice) notice.style.display = 'none';
  cards.set(fileId, { card, bar, status, action });
}

export function updateFileProgress({ fileId, progress, offset, total }) {
  const c = cards.get(fileId);
  if (!c) return;
  c.bar.style.width = `${progress}%`;
  c.status.textContent = fileProgressText(progress, offset, total);
}

export function completeFileTransfer({ fileId, name, downloadUrl, direction }) {
  const c = cards.get(fileId);
  if (!c) return;
  c.bar.style.width = '100%';
  c.status.textContent = direction === 'upload' ? 'Fullført' : 'Mottatt';
  c.status.style.color = 'var(--accent-success)';
  if (downloadUrl) {
    const link = document.createElement('a');
    link.className = 'btn-download-file';
    link.href = downloadUrl;
    link.download = name;
    link.innerHTML = DOWNLOAD_ICON;
    link.append(' Last ned');
    c.action.replaceChildren(link);
  }
}

export async function handleFilesSelected(files) {
  if (!files || files.length === 0) return;
  for (const file of Array.from(files)) {
    const cardId = makeCardId();
    createFileCard({ fileId: cardId, name: file.name, size: file.size, direction: 'upload' });
    showToast(`Starter sending: ${file.name}`, 'info');
    try {
      await rtc.sendFile(file, ({ offset, total, progress }) => updateFileProgress({ fileId: cardId, progress, offset, total }));
      completeFileTransfer({ fileId: cardId, name: file.name, size: file.size, direction: 'upload' });
      showToast(`Fil sendt: ${file.name}`, 'success');
      playNotificationSound();
    } catch (err) {
      alert(`Feil ved filoverføring: ${err.message}`);
    }
  }
}

export function handleFileTransferStart({ fileId, name, size }) {
  createFileCard({ fileId, name, size, direction: 'download' });
  showToast(`Mottar fil: ${name}`, 'info');
  openDrawer('files');
}

export function handleFileTransferProgress({ fileId, receivedBytes, totalBytes, progress }) {
  updateFileProgress({ fileId, progress, offset: receivedBytes, total: totalBytes });
}

export function handleFileTransferComplete(record) {
  completeFileTransfer({ ...record, direction: 'download' });
  playNotificationSound();
  showToast(`Fil mottatt: ${record.name}`, 'success');
}

export function setupFilePicking() {
  const input = document.getElementById('file-input-elem');
  document.getElementById('btn-browse-file')?.addEventListener('click', (e) => {
    e.preventDefault();
    input?.click();
  });
  input?.addEventListener('change', () => {
    const files = Array.from(input.files ?? []);
    input.value = '';
    handleFilesSelected(files);
  });
  const zone = document.getElementById('file-dropzone');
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
