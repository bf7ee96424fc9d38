// Keeps track of keys and buttons that are down so a session can end without leaving one stuck.

const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);

// Position on the remote picture, clamped to 0..1. The video element draws the picture scaled
// to fit (object-fit: contain), so when its proportions differ from the box the bands beside
// or above it are left out: the picture's left edge is x = 0, as on the host's screen.
// Without the picture's size (not yet known) the whole box is used.
export function normalisePointer(clientX, clientY, rect, pictureWidth = 0, pictureHeight = 0) {
  let { left, top, width, height } = rect;
  if (pictureWidth > 0 && pictureHeight > 0 && width > 0 && height > 0) {
    const scale = Math.min(width / pictureWidth, height / pictureHeight);
    const shownWidth = pictureWidth * scale;
    const shownHeight = pictureHeight * scale;
    left += (width - shownWidth) / 2;
    top += (height - shownHeight) / 2;
    width = shownWidth;
    height = shownHeight;
  }
  const x = width > 0 ? clamp01((clientX - left) / width) : 0;
  const y = height > 0 ? clamp01((clientY - top) / height) : 0;
  return { x, y };
}

export class PressedInput {
  constructor() {
    this.keys = new Map();
    this.buttons = new Set();
    this.x = 0;
    this.y = 0;
  }

  // Records what one InputEvent changes; anything that is not a record is ignored.
  note(event) {
    if (!event || typeof event !== 'object') return;
    if (typeof event.x === 'number' && typeof event.y === 'number') {
      this.x = event.x;
      this.y = event.y;
    }
    const keyId = event.code || event.key;
    switch (event.type) {
      case 'keydown':
        if (keyId) this.keys.set(keyId, { key: event.key, code: event.code });
        break;
      case 'keyup':
        if (keyId) this.keys.delete(keyId);
        break;
      case 'mousedown':
        this.buttons.add(event.button);
        break;
      case 'mouseup':
        this.buttons.delete(event.button);
        break;
      default:
    }
  }

  isKeyDown({ key, code }) {
    return this.keys.has(code || key);
  }

  isButtonDown(button) {
    return this.buttons.has(button);
  }

  get empty() {
    return this.keys.size === 0 && this.buttons.size === 0;
  }

  // The release events for everything still down, keys first; the tracker is empty afterwards.
  releaseAll() {
    const events = [];
    for (const { key, code } of this.keys.values()) events.push({ type: 'keyup', key, code });
    for (const button of this.buttons) events.push({ type: 'mouseup', x: this.x, y: this.y, button });
    this.keys.clear();
    this.buttons.clear();
    return events;
  }
}
