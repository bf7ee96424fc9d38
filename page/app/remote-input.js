// Operator: mouse and keys over the remote picture become InputEvents. Host: they are injected.
import { state } from './state.js';
import { rtc } from './transport.js';
import { isDesktopApp } from './environment.js';
import { invokeNative } from './native.js';
import { createInputLink } from './input-link.js';
import { showToast } from './toast.js';
import { normalisePointer, PressedInput } from './pressed-input.js';
import { isPageTextField } from './page-fields.js';
import { byId } from './dom.js';
import { createMoveThrottle } from './move-throttle.js';
import { focusRemoteView } from './remote-view.js';
import { mapHostInput, refreshMonitors } from './host-monitors.js';

const MIN_MOVE_GAP_MS = 8;
const VIEW_ONLY_WARNING =
  'Obs: Verten er i nettleser (kun skjermvisning). For å styre mus og tastatur må verten åpne Skarvo-appen.';

// What the operator still holds down on the host, and what the host injected as held.
const operatorHeld = new PressedInput();
const hostHeld = new PressedInput();

const RELEASES = new Set(['keyup', 'mouseup']);
const NOT_GRANTED_WARNING = 'Verten har bare gitt tilgang til å se skjermen; mus og tastatur sendes ikke.';

// A desktop host that withheld control. A browser host takes no input at all and is sent it
// as before, to ignore.
function controlRefused() {
  return state.remoteIsDesktop && state.partnerRights?.control === false;
}

function send(record) {
  // Input the host does not take stays here; releases of what is held still go.
  if (controlRefused() && !RELEASES.has(record.type)) return;
  operatorHeld.note(record);
  rtc?.sendInputEvent(record);
}

function warnIfViewOnly() {
  if (state.hasWarnedWebControl) return;
  const warning = !state.remoteIsDesktop ? VIEW_ONLY_WARNING : controlRefused() ? NOT_GRANTED_WARNING : null;
  if (!warning) return;
  state.hasWarnedWebControl = true;
  showToast(warning, 'warning', 7000);
}

// Releases whatever the operator holds, while the control channel can still carry it.
export function releaseOperatorInput() {
  for (const record of operatorHeld.releaseAll()) rtc?.sendInputEvent(record);
}

export function setupInputForwarding() {
  const area = byId('stream-container');
  if (!area) return;
  const video = byId('remote-video');
  const position = (e) =>
    normalisePointer(e.clientX, e.clientY, (video ?? area).getBoundingClientRect(), video?.videoWidth, video?.videoHeight);

  // A raw pointer update is dispatched as soon as the pointer moves; mousemove waits for the
  // page's next frame, up to a frame later. So moves go out on raw updates, at most one per
  // MIN_MOVE_GAP_MS (a fast mouse reports 1000 a second): a raw update inside the gap waits for
  // its end, or for the next mousemove if that comes first. Touch moved no pointer before and
  // still does not.
  const rawMoves = 'onpointerrawupdate' in window;
  const moves = createMoveThrottle({
    gapMs: MIN_MOVE_GAP_MS,
    send: (e) => {
      if (state.inSession) send({ type: 'mousemove', ...position(e) });
    },
  });
  // Every other event of the operator's goes after the move that came before it.
  const sendAfterMoves = (record) => {
    moves.flush();
    send(record);
  };
  if (rawMoves) {
    area.addEventListener('pointerrawupdate', (e) => {
      if (!state.inSession || e.pointerType === 'touch') return;
      moves.raw(e);
    });
  }
  area.addEventListener('mousemove', (e) => {
    if (!state.inSession) {
      moves.cancel();
      return;
    }
    if (rawMoves) moves.frame(e);
    else send({ type: 'mousemove', ...position(e) });
  });
  area.addEventListener('mousedown', (e) => {
    if (!state.inSession) return;
    sendAfterMoves({ type: 'mousedown', ...position(e), button: e.button });
    warnIfViewOnly();
  });
  area.addEventListener('mouseup', (e) => {
    if (state.inSession) sendAfterMoves({ type: 'mouseup', ...position(e), button: e.button });
  });
  // The picture is the host's screen: the browser's own video menu must not open over it, and a
  // right-click is the host's (it went out as a press above).
  area.addEventListener('contextmenu', (e) => {
    if (state.inSession) e.preventDefault();
  });
  area.addEventListener(
    'wheel',
    (e) => {
      if (state.inSession) sendAfterMoves({ type: 'wheel', deltaX: e.deltaX, deltaY: e.deltaY });
    },
    { passive: true },
  );
  // Typing into the page's own fields (chat, file names) is the operator's own and stays here.
  // Every other key is the host's and must not also click, scroll or submit anything here. A key
  // that only announces text (an input method, a soft keyboard) keeps its default, so the text
  // reaches the remote view's field, which types it on the host.
  window.addEventListener('keydown', (e) => {
    if (!state.inSession || isPageTextField(e.target) || announcesText(e)) return;
    e.preventDefault();
    sendAfterMoves({ type: 'keydown', key: e.key, code: e.code });
    warnIfViewOnly();
  });
  window.addEventListener('keyup', (e) => {
    if (!state.inSession) return;
    // Only a key pressed for the host comes up there, wherever it is released: one pressed in a
    // field that moved the focus on (Tab) stays the page's.
    if (!operatorHeld.isKeyDown(e)) return;
    e.preventDefault(); // a button reacts to Space on its release
    sendAfterMoves({ type: 'keyup', key: e.key, code: e.code });
  });
  const keyboard = byId('remote-keyboard');
  if (keyboard) takeTextForHost(keyboard, sendAfterMoves);
  // A press on the picture puts the focus where typed text is taken for the host.
  area.addEventListener('mousedown', (e) => {
    if (!state.inSession) return;
    e.preventDefault();
    focusRemoteView();
  });

  // A button pressed over the picture and released elsewhere must still come up on the host.
  window.addEventListener('mouseup', (e) => {
    if (!state.inSession || area.contains(e.target) || !operatorHeld.isButtonDown(e.button)) return;
    sendAfterMoves({ type: 'mouseup', ...position(e), button: e.button });
  });
  // Keys released while another window has the focus never reach this page.
  window.addEventListener('blur', () => {
    if (state.inSession) releaseOperatorInput();
  });
}

// Keys without a key of their own: the text they stand for arrives as input events.
function announcesText(e) {
  return e.isComposing || e.keyCode === 229 || e.key === 'Process' || (e.key === 'Unidentified' && !e.code);
}

// Edits a soft keyboard sends as input, not as keys.
const EDIT_KEYS = { insertLineBreak: 'Enter', insertParagraph: 'Enter', deleteContentBackward: 'Backspace', deleteContentForward: 'Delete' };

function strokeFor(send, key, code) {
  send({ type: 'keydown', key, code });
  send({ type: 'keyup', key, code });
}

// Text that came without key codes (an input method, a soft keyboard, a synthetic InputEvent)
// goes to the host character by character; the field itself stays empty.
function takeTextForHost(field, send) {
  const type = (text) => {
    if (!state.inSession || !text) return;
    for (const ch of text) {
      if (ch === '\n' || ch === '\r') strokeFor(send, 'Enter', 'Enter');
      else strokeFor(send, ch, '');
    }
    warnIfViewOnly();
  };
  field.addEventListener('beforeinput', (e) => {
    const key = EDIT_KEYS[e.inputType];
    if (!state.inSession || !key) return;
    e.preventDefault();
    strokeFor(send, key, key);
  });
  field.addEventListener('input', (e) => {
    // Composed text counts once, when the composition ends; pasted or dropped text is not typed.
    if (!e.isComposing && (e.inputType === 'insertText' || e.inputType === 'insertReplacementText')) type(e.data);
    if (!e.isComposing) field.value = '';
  });
  field.addEventListener('compositionend', (e) => {
    type(e.data);
    field.value = '';
  });
}

function injectionFailed(err) {
  console.error('Input injection error:', err);
}

let inputLink = null;
function hostInputLink() {
  inputLink ??= createInputLink({
    invoke: invokeNative,
    onError: injectionFailed,
    // The screen is then sent at the full rate while it changes, not judged by its encoded size.
    onScreenChangesKnown: () => rtc?.useScreenChanges(),
    onScreenChanged: () => rtc?.screenChanged(),
    onDisplaysChanged: () => refreshMonitors().catch((err) => console.error('[Skarvo] Following the monitors failed:', err)),
  });
  return inputLink;
}
function inject(event) {
  hostInputLink().send(event);
}

// Host, as a session is accepted: the socket is opened before the first event, so none of them
// waits for the window's UI thread.
export function openHostInput() {
  if (isDesktopApp) hostInputLink().watchScreen(true);
}

// Host side of the control channel. Only a page that accepted an operator injects, so a
// host cannot drive the desktop of an operator who dialled it, and only while the session grants
// control.
export function handleDataMessage(raw) {
  let event;
  try {
    event = JSON.parse(raw);
  } catch (err) {
    injectionFailed(err);
    return;
  }
  if (!isDesktopApp || !state.isHosting || !state.hostRights?.control) return;
  const placed = mapHostInput(event);
  hostHeld.note(placed);
  inject(placed);
}

// The operator's page may vanish without releasing anything: the host lets go itself.
export function releaseHostInput() {
  for (const event of hostHeld.releaseAll()) inject(event);
}

// Host, once a session is over: screen changes are of no use to anyone.
export function closeHostInput() {
  inputLink?.watchScreen(false);
}
