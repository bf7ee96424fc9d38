// Keeps track of keys and buttons that are down so a session can end without leaving one stuck.

const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);

// Position relative to the video element's whole box, clamped to 0..1.
export function normalisePointer(clientX, clientY, rect) {
  const x = rect.width > 0 ? clamp01((clientX - rect.left) / rect.width) : 0;
  const y = rect.height > 0 ? clamp01((clientY - rect.top) / rect.height) : 0;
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
