// Element look-ups: found once, kept, and checked before each use so a missing element only
// disables its own feature.

const found = new Map();

export function byId(id) {
  let el = found.get(id);
  if (el?.isConnected) return el;
  el = globalThis.document?.getElementById(id) ?? null;
  if (el) found.set(id, el);
  return el;
}

export function on(id, type, handler, options) {
  const el = byId(id);
  if (!el) {
    console.warn(`[Skarvo] #${id} is missing; its ${type} handler is not wired`);
    return null;
  }
  el.addEventListener(type, handler, options);
  return el;
}

export function setDisplay(id, value) {
  const el = byId(id);
  if (el) el.style.display = value;
  return el;
}

export function setText(id, text) {
  const el = byId(id);
  if (el) el.textContent = String(text);
  return el;
}
