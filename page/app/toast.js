// Toasts: short notices stacked at the bottom left, each on its own timers.
import { byId } from './dom.js';

export const DEFAULT_TOAST_MS = 3500;
export const TOAST_LEAVE_MS = 300;

// More at once would cover the page; the oldest gives way.
export const MAX_TOASTS = 6;

export function showToast(message, kind = 'info', duration = DEFAULT_TOAST_MS) {
  const container = byId('toast-container');
  if (!container) return;
  while (container.children.length >= MAX_TOASTS) container.firstElementChild.remove();
  const box = document.createElement('div');
  box.className = `toast toast-${kind}`;
  // Messages carry partner and server text: never markup.
  box.textContent = String(message);
  container.appendChild(box);
  setTimeout(() => {
    box.style.opacity = '0';
    box.style.transform = 'translateX(-20px)';
    box.style.transition = 'all 0.3s ease';
    setTimeout(() => box.remove(), TOAST_LEAVE_MS);
  }, duration);
}
