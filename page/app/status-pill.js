// The status pill's colour class, and a short pulse of its dot when the state really changes.
import { byId } from './dom.js';

// The last state other than "connecting". An offline page retries every few seconds
// (offline -> connecting -> offline); that loop is no news and keeps the dot still.
let lastSettled = null;

function isNews(status) {
  if (status === 'connecting') return lastSettled !== 'offline';
  return status !== lastSettled;
}

// `encrypted` and `title` describe the signaling link: on plain ws:// the pill never wears the
// look of a secured connection. Without them the pill keeps what it showed.
export function setStatusPill(status, { encrypted, title } = {}) {
  const news = isNews(status);
  if (status !== 'connecting') lastSettled = status;
  const pill = byId('status-pill');
  if (!pill) return;
  if (encrypted !== undefined) pill.dataset.signaling = encrypted ? 'encrypted' : 'plain';
  if (title !== undefined) pill.title = title;
  const className = status === 'ready' ? 'status-pill' : `status-pill ${status}`;
  if (pill.className === className) return;
  pill.className = className;
  const dot = pill.querySelector?.('.status-dot');
  if (!dot) return;
  // The pulse runs a bounded number of times; clearing it and flushing style starts it again,
  // and leaving it cleared keeps the dot still.
  dot.style.animation = 'none';
  if (!news) return;
  void dot.offsetWidth;
  dot.style.animation = '';
}
