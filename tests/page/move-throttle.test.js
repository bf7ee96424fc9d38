import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createMoveThrottle } from '../../page/app/move-throttle.js';

// A fake clock and timer: `at(ms)` runs every timer due by then. Steps are
// [time, 'raw' | 'frame' | 'flush' | 'cancel', position]; the result is [time, position] per send.
function run(steps, gapMs = 8) {
  let clock = 0;
  let timers = [];
  const sent = [];
  const throttle = createMoveThrottle({
    gapMs,
    send: (position) => sent.push([clock, position]),
    now: () => clock,
    setTimer: (fn, ms) => {
      const timer = { due: clock + ms, fn };
      timers.push(timer);
      return timer;
    },
    clearTimer: (timer) => {
      timers = timers.filter((t) => t !== timer);
    },
  });
  const advanceTo = (t) => {
    for (let next; (next = timers.filter((x) => x.due <= t).sort((a, b) => a.due - b.due)[0]); ) {
      timers = timers.filter((x) => x !== next);
      clock = next.due;
      next.fn();
    }
    clock = t;
  };
  for (const [t, kind, position] of steps) {
    advanceTo(t);
    throttle[kind](position);
  }
  advanceTo(1000);
  return sent;
}

test('moves go out at once, at most one per gap, the newest when the gap ends', () => {
  const cases = [
    { name: 'spaced moves go out as they come', steps: [[0, 'raw', 'a'], [10, 'raw', 'b'], [30, 'raw', 'c']], sent: [[0, 'a'], [10, 'b'], [30, 'c']] },
    // Before, a move inside the gap waited for the next mousemove, up to a frame.
    { name: 'a move inside the gap goes out when it ends', steps: [[0, 'raw', 'a'], [3, 'raw', 'b']], sent: [[0, 'a'], [8, 'b']] },
    { name: 'only the newest of a burst goes out', steps: [[0, 'raw', 'a'], [1, 'raw', 'b'], [2, 'raw', 'c'], [5, 'raw', 'd']], sent: [[0, 'a'], [8, 'd']] },
    { name: 'the frame-aligned move may bring it sooner', steps: [[0, 'raw', 'a'], [2, 'raw', 'b'], [5, 'frame', 'b2']], sent: [[0, 'a'], [5, 'b2']] },
    { name: 'a frame-aligned move with nothing waiting sends nothing', steps: [[0, 'raw', 'a'], [5, 'frame', 'a2']], sent: [[0, 'a']] },
    { name: 'the gap counts from the last send', steps: [[0, 'raw', 'a'], [3, 'raw', 'b'], [12, 'raw', 'c']], sent: [[0, 'a'], [8, 'b'], [16, 'c']] },
    // A press flushes first, so the waiting move cannot land after it.
    { name: 'flush sends the waiting move now', steps: [[0, 'raw', 'a'], [3, 'raw', 'b'], [4, 'flush']], sent: [[0, 'a'], [4, 'b']] },
    { name: 'flush with nothing waiting sends nothing', steps: [[0, 'raw', 'a'], [20, 'flush']], sent: [[0, 'a']] },
    { name: 'cancel drops the waiting move', steps: [[0, 'raw', 'a'], [3, 'raw', 'b'], [4, 'cancel']], sent: [[0, 'a']] },
  ];
  for (const c of cases) assert.deepEqual(run(c.steps), c.sent, c.name);
});
