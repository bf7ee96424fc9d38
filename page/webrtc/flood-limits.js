// The partner decides how much it sends; these bound what this side does about it, so that no
// flood of messages can freeze the page or fill the disk.

// Chat: a person types a few messages a second at most.
export const CHAT_RATE = { burst: 20, perSecond: 5 };
// Clipboard texts arrive at a click each.
export const CLIPBOARD_RATE = { burst: 5, perSecond: 1 };
// New files announced by the partner; the ones past the rate are refused unseen. A dropped
// folder of small files comes at many a second; a partner that announces and cancels in a loop
// is held to this.
export const FILE_START_RATE = { burst: 100, perSecond: 20 };
// Refusals sent back for floods of announcements.
export const REFUSAL_RATE = { burst: 20, perSecond: 10 };
// Files being received or awaiting the user's answer at once.
export const MAX_INCOMING_FILES = 4;
// Longer chat texts are cut before they reach the page.
export const MAX_CHAT_CHARS = 4000;
// A flood is reported at most this often.
export const FLOOD_REPORT_MS = 5000;

// A token bucket: `burst` at once, refilled at `perSecond`.
export function createRateGate({ burst, perSecond }, now = () => performance.now()) {
  let tokens = burst;
  let at = now();
  let dropped = 0;
  return {
    take() {
      const t = now();
      tokens = Math.min(burst, tokens + ((t - at) / 1000) * perSecond);
      at = t;
      if (tokens >= 1) {
        tokens -= 1;
        return true;
      }
      dropped += 1;
      return false;
    },
    // Drops since the last call.
    takeDropped() {
      const n = dropped;
      dropped = 0;
      return n;
    },
  };
}

// Calls `report(count)` for drops, at most once per `intervalMs`, with every drop counted.
export function createFloodReporter(report, { intervalMs = FLOOD_REPORT_MS, now = () => performance.now(), schedule = setTimeout } = {}) {
  let pending = 0;
  let lastAt = -Infinity;
  let timer = null;
  const flush = () => {
    timer = null;
    if (pending === 0) return;
    const n = pending;
    pending = 0;
    lastAt = now();
    report(n);
  };
  return {
    note(count = 1) {
      pending += count;
      if (timer) return;
      const wait = intervalMs - (now() - lastAt);
      if (wait <= 0) flush();
      else timer = schedule(flush, wait);
    },
    stop() {
      if (timer) clearTimeout(timer);
      timer = null;
      pending = 0;
    },
  };
}

export function cutChatText(text) {
  const s = typeof text === 'string' ? text : String(text ?? '');
  return s.length > MAX_CHAT_CHARS ? `${s.slice(0, MAX_CHAT_CHARS)}…` : s;
}
