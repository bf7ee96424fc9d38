// Which elements take the operator's own typing, as opposed to keys meant for the remote host.

const NON_TEXT_INPUTS = new Set(['button', 'submit', 'reset', 'checkbox', 'radio', 'file', 'image', 'range', 'color']);

export function isPageTextField(target) {
  if (!target || typeof target !== 'object') return false;
  // The remote view's own field takes text for the host.
  if (target.dataset && 'hostKeys' in target.dataset) return false;
  if (target.isContentEditable) return true;
  const tag = String(target.tagName ?? '').toLowerCase();
  if (tag === 'textarea' || tag === 'select') return true;
  return tag === 'input' && !NON_TEXT_INPUTS.has(String(target.type || 'text').toLowerCase());
}
