// Partners whose request this host's user turned down, so they cannot ask again at once.
export const REJECTION_HOLD_MS = 2 * 60 * 1000;
// Oldest entries go first beyond this; a flood of IDs cannot grow it.
const MAX_REMEMBERED = 256;

const digits = (id) => String(id ?? '').replace(/\D/g, '');

export function createRejectionMemory({ holdMs = REJECTION_HOLD_MS, now = () => Date.now() } = {}) {
  const until = new Map();
  return {
    remember(id) {
      const key = digits(id);
      if (!key) return;
      until.delete(key);
      until.set(key, now() + holdMs);
      if (until.size > MAX_REMEMBERED) until.delete(until.keys().next().value);
    },
    isHeld(id) {
      const key = digits(id);
      const end = until.get(key);
      if (end === undefined) return false;
      if (now() < end) return true;
      until.delete(key);
      return false;
    },
  };
}
