// Where the operator's pointer lands on the host. The picture shows one monitor or the whole
// desktop; positions arrive as fractions of the picture, and the injection takes fractions of the
// whole desktop (0 its first pixel, 1 its last).
const clamp01 = (v) => (Number.isFinite(v) ? (v < 0 ? 0 : v > 1 ? 1 : v) : 0);

// The desktop that the full capture shows, in desktop pixels. Monitors may sit left of or above
// the primary (negative offsets); the screen may also reach past every monitor, which the
// captured frame's size then tells.
export function desktopBox(displays, frame = null) {
  if (!displays?.length) return frame ? { x: 0, y: 0, width: frame.width, height: frame.height } : null;
  const x = Math.min(0, ...displays.map((d) => d.x ?? 0));
  const y = Math.min(0, ...displays.map((d) => d.y ?? 0));
  const right = Math.max(...displays.map((d) => (d.x ?? 0) + d.width));
  const bottom = Math.max(...displays.map((d) => (d.y ?? 0) + d.height));
  return {
    x,
    y,
    width: Math.max(right - x, frame?.width ?? 0),
    height: Math.max(bottom - y, frame?.height ?? 0),
  };
}

const along = (fraction, start, size, desktopStart, desktopSize) =>
  desktopSize > 1 ? clamp01((start + clamp01(fraction) * (size - 1) - desktopStart) / (desktopSize - 1)) : 0;

// A point of the picture as a point of the desktop. Without a monitor the picture is the desktop.
export function pictureToDesktop({ x, y }, monitor, desktop) {
  if (!monitor || !desktop) return { x: clamp01(x), y: clamp01(y) };
  return {
    x: along(x, monitor.x ?? 0, monitor.width, desktop.x, desktop.width),
    y: along(y, monitor.y ?? 0, monitor.height, desktop.y, desktop.height),
  };
}

const POSITIONED = new Set(['mousemove', 'mousedown', 'mouseup']);

// An InputEvent from the operator as the host injects it. The wheel turns where the pointer is,
// which the moves before it put on the shown monitor; keys have no place.
export function mapPointerEvent(event, monitor, desktop) {
  if (!POSITIONED.has(event?.type) || typeof event.x !== 'number' || typeof event.y !== 'number') return event;
  return { ...event, ...pictureToDesktop(event, monitor, desktop) };
}
