// Pointer moves out at most one per `gapMs`. A raw pointer update goes out at once unless one went
// out very recently (a fast mouse reports 1000 a second); then the newest position goes out when
// the gap is over, or sooner with the page's next mousemove. A move that waits never goes out after
// a press, release or wheel event that came later: flush() first.
export function createMoveThrottle({ gapMs, send, now = () => performance.now(), setTimer = setTimeout, clearTimer = clearTimeout }) {
  let lastSentAt = -Infinity;
  let waiting = null;
  let timer = null;

  const sendNow = (event) => {
    if (timer !== null) clearTimer(timer);
    timer = null;
    waiting = null;
    lastSentAt = now();
    send(event);
  };

  return {
    // A raw update: out now, or the newest waiting for the gap to end.
    raw(event) {
      const wait = lastSentAt + gapMs - now();
      if (wait <= 0) {
        sendNow(event);
        return;
      }
      waiting = event;
      if (timer === null) timer = setTimer(() => {
        timer = null;
        if (waiting) sendNow(waiting);
      }, wait);
    },
    // The frame-aligned move: brings the newest position of a waiting raw update.
    frame(event) {
      if (waiting) sendNow(event);
    },
    // Before any other input: a waiting move goes first.
    flush() {
      if (waiting) sendNow(waiting);
    },
    // The session ended: nothing waiting goes out.
    cancel() {
      if (timer !== null) clearTimer(timer);
      timer = null;
      waiting = null;
    },
  };
}
