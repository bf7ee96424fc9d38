// Rules of the recent-connections list, kept apart from its drawing so node can test them.

export const RECENT_LIMIT = 5;

// Anything but a JSON array of strings counts as no history: a damaged key must not stop the page.
export function parseRecentList(text) {
  if (text == null) return [];
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value) || !value.every((v) => typeof v === 'string')) return [];
  return value.slice(0, RECENT_LIMIT);
}

// Returns the new list, or null when the id is already listed (its place stays).
export function addRecent(list, id) {
  if (list.includes(id)) return null;
  return [id, ...list].slice(0, RECENT_LIMIT);
}

export function recentCountText(list) {
  return `${list.length} lagret`;
}
