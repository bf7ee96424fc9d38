// The operator's view of the remote screen.
import { byId } from './dom.js';

// When the session view opens, the focus leaves the dial controls behind it: a key for the host
// must never press the Connect button.
export function focusRemoteView() {
  const area = byId('stream-container');
  if (!area) return;
  if (!area.hasAttribute('tabindex')) area.setAttribute('tabindex', '-1');
  area.focus({ preventScroll: true });
}
