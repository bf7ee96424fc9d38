// Host: which of its monitors the operator sees. In the desktop app each capture shows the one
// monitor chosen before it (or the whole desktop); the operator's choice, the host's own switch
// and monitors that go away change it with a new capture on the same connection. A browser host
// sends what its user picked, as before.
import { isDesktopApp } from './environment.js';
import { invokeNative } from './native.js';
import { rtc } from './transport.js';
import { showToast } from './toast.js';
import { captureScreen } from './screen-capture.js';
import { mapPointerEvent } from './monitor-map.js';

let displays = [];
let shownId = null; // null: the whole desktop
let desktop = null; // what the injection's positions span, as the app said
let hosting = false;
let switching = Promise.resolve();

const shownMonitor = () => (shownId === null ? null : (displays.find((d) => d.id === shownId) ?? null));
const captureSize = () => shownMonitor() ?? desktop;
const primaryId = () => (displays.find((d) => d.is_primary) ?? displays[0])?.id ?? null;

// The monitors as the app reports them now; [] where it cannot tell.
async function readDisplays() {
  try {
    const list = await invokeNative('get_displays');
    return Array.isArray(list) ? list.filter((d) => Number.isInteger(d?.id) && d.width > 0 && d.height > 0) : [];
  } catch (err) {
    console.warn('[Skarvo] Could not list the monitors:', err);
    return [];
  }
}

async function chooseCapture(id) {
  const box = await invokeNative('capture_monitor', { id });
  desktop = box && box.width > 0 && box.height > 0 ? box : null;
}

function tellOperator() {
  if (!hosting) return;
  rtc?.setMonitors({
    monitors: displays.map((d) => ({
      id: d.id,
      name: d.name ?? '',
      width: d.width,
      height: d.height,
      x: d.x ?? 0,
      y: d.y ?? 0,
      primary: Boolean(d.is_primary),
    })),
    shown: shownId,
  });
}

// Every capture of the host's screen: in the app, of the monitor to show, which is the primary
// one as a session starts.
export async function captureHostScreen() {
  if (!isDesktopApp) return captureScreen();
  displays = await readDisplays();
  if (!hosting || (shownId !== null && !shownMonitor())) shownId = primaryId();
  try {
    await chooseCapture(shownId);
  } catch (err) {
    // An app without the choice captures what the engine picks, as before.
    console.warn('[Skarvo] Could not choose the monitor to capture:', err);
    desktop = null;
  }
  return captureScreen(captureSize());
}

// Once the session is accepted: the operator learns what there is to choose from.
export function startHostMonitors() {
  if (!isDesktopApp) return;
  hosting = true;
  tellOperator();
}

// `recapture`: the picture shows nothing any more (its monitor went away), so even the same
// choice needs a new capture.
async function switchTo(id, recapture) {
  if (!hosting) return false;
  if (id !== null && !displays.some((d) => d.id === id)) return false;
  if (id === shownId && !recapture) {
    tellOperator();
    return true;
  }
  const before = shownId;
  try {
    shownId = id;
    await chooseCapture(id);
    await rtc.replaceMediaStream(await captureScreen(captureSize()));
  } catch (err) {
    shownId = before;
    await chooseCapture(before).catch(() => {});
    throw err;
  } finally {
    tellOperator();
  }
  return true;
}

// The monitor shown, by id (null: all of them); one switch at a time, in the order asked.
// False when there is no such monitor.
export function showMonitor(id, { recapture = false } = {}) {
  const next = switching.then(() => switchTo(id, recapture));
  switching = next.catch(() => {});
  return next;
}

// The host's own switch: on to the next monitor, then all of them, then round again.
// False where there is nothing to step through.
export async function showNextMonitor() {
  if (!hosting || displays.length < 2) return false;
  const order = [...displays.map((d) => d.id), null];
  return showMonitor(order[(order.indexOf(shownId) + 1) % order.length]);
}

// The operator's choice from the reliable channel.
export function handleShowMonitor(msg) {
  const id = msg?.id === null ? null : Number.isInteger(msg?.id) ? msg.id : undefined;
  if (id === undefined) return;
  showMonitor(id).catch((err) => console.error('[Skarvo] Switching the monitor failed:', err));
}

// The app said the monitors changed: the list follows, and a monitor that went away gives way to
// the primary one.
export async function refreshMonitors() {
  if (!hosting) return;
  const gone = shownMonitor();
  displays = await readDisplays();
  if (gone && !displays.some((d) => d.id === gone.id)) {
    showToast(`Skjermen «${gone.name || gone.id}» er ikke lenger tilkoblet. Viser hovedskjermen.`, 'warning', 6000);
    await showMonitor(primaryId(), { recapture: true });
    return;
  }
  await chooseCapture(shownId).catch((err) => console.warn('[Skarvo] Could not choose the monitor to capture:', err));
  tellOperator();
}

// An operator's pointer event as the host injects it.
export function mapHostInput(event) {
  return mapPointerEvent(event, shownMonitor(), desktop);
}

export function endHostMonitors() {
  hosting = false;
  displays = [];
  shownId = null;
  desktop = null;
}
