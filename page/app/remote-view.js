// The operator's view of the remote screen.
import { byId } from './dom.js';

// When the session view opens, the focus leaves the dial controls behind it: a key for the host
// must never press the Connect button. It goes to the view's own field, where an input method or
// a soft keyboard can deliver text for the host.
export function focusRemoteView() {
  const field = byId('remote-keyboard');
  if (field) {
    field.focus({ preventScroll: true });
    return;
  }
  const area = byId('stream-container');
  if (!area) return;
  if (!area.hasAttribute('tabindex')) area.setAttribute('tabindex', '-1');
  area.focus({ preventScroll: true });
}
