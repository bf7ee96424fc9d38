// Toasts and chimes raised by what the partner sends, limited per channel ("chat", "files",
// "clipboard", "file-problems", "flood"): a partner that sends fast must not bury the page in notices.
import { createRateGate } from '../webrtc/flood-limits.js';
import { showToast } from './toast.js';
import { playNotificationSound } from './sound.js';

const TOAST_RATE = { burst: 5, perSecond: 1 };
const CHIME_RATE = { burst: 2, perSecond: 1 };

const toastGates = new Map();
const chimeGate = createRateGate(CHIME_RATE);

export function showPartnerToast(channel, message, kind = 'info', duration) {
  let gate = toastGates.get(channel);
  if (!gate) {
    gate = createRateGate(TOAST_RATE);
    toastGates.set(channel, gate);
  }
  if (gate.take()) showToast(message, kind, duration);
}

export function playPartnerChime() {
  if (chimeGate.take()) playNotificationSound();
}

const FLOOD_TEXTS = {
  chat: (n) => `Partneren sender meldinger for raskt; ${n} ble ikke vist.`,
  clipboard: (n) => `Partneren sender utklippstavlen for ofte; ${n} ble ikke tatt imot.`,
  files: (n) => `Partneren sender for mange filer på en gang; ${n} ble avvist.`,
};

// The transport's report of messages it dropped from a flood.
export function handlePartnerFlood({ kind, count }) {
  const text = FLOOD_TEXTS[kind];
  if (text) showPartnerToast('flood', text(count), 'warning', 6000);
}
