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

const MIN_MOVE_GAP_MS = 8;
const VIEW_ONLY_WARNING =
  'Obs: Verten er i nettleser (kun skjermvisning). For å styre mus og tastatur må verten åpne Skarvo-appen.';

// What the operator still holds down on the host, and what the host injected as held.
const operatorHeld = new PressedInput();
const hostHeld = new PressedInput();

function send(record) {
  operatorHeld.note(record);
  rtc?.sendInputEvent(record);
}

function warnIfViewOnly() {
  if (state.remoteIsDesktop || state.hasWarnedWebControl) return;
  state.hasWarnedWebControl = true;
  showToast(VIEW_ONLY_WARNING, 'warning', 7000);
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
  // Every other key is the host's and must not also click, scroll or submit anything here.
  window.addEventListener('keydown', (e) => {
    if (!state.inSession || isPageTextField(e.target)) return;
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

function injectionFailed(err) {
  console.error('Input injection error:', err);
}

let inputLink = null;
function hostInputLink() {
  inputLink ??= createInputLink({ invoke: invokeNative, onError: injectionFailed });
  return inputLink;
}
function inject(event) {
  hostInputLink().send(event);
}

// Host, as a session is accepted: the socket is opened before the first event, so none of them
// waits for the window's UI thread.
export function openHostInput() {
  if (isDesktopApp) hostInputLink().connect();
}

// Host side of the control channel. Only a page that accepted an operator injects, so a
// host cannot drive the desktop of an operator who dialled it.
export function handleDataMessage(raw) {
  let event;
  try {
    event = JSON.parse(raw);
  } catch (err) {
    injectionFailed(err);
    return;
  }
  if (!isDesktopApp || !state.isHosting) return;
  hostHeld.note(event);
  inject(event);
}

// The operator's page may vanish without releasing anything: the host lets go itself.
export function releaseHostInput() {
  for (const event of hostHeld.releaseAll()) inject(event);
}
