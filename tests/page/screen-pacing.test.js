import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PACING, ScreenPacer, nextPacing } from '../../page/webrtc/screen-pacing.js';

const settings = { ...PACING, stillAfterMs: 1000, stillBytesPerMegapixel: { full: 300, low: 1000 } };
// Frame sizes on a 1000x1000 picture (one megapixel).
const STILL_FRAME = 150;
const STILL_FRAME_AT_LOW_RATE = 600;
const CHANGED_FRAME = 3000;
const picture = { width: 1000, height: 1000 };

// Polls every 250 ms; each step says how many frames were encoded and what each cost. The
// verdict of one poll is in force for the next, as with the pacer.
function run(steps, { inputs = [] } = {}) {
  let state = { last: null, quietSince: 0 };
  let slowed = false;
  let frames = 0;
  let bytes = 0;
  return steps.map(([count, frameBytes], i) => {
    const at = (i + 1) * 250;
    frames += count;
    bytes += count * frameBytes;
    const lastInputAt = inputs.filter((t) => t <= at).at(-1) ?? null;
    const next = nextPacing(state, { at, framesEncoded: frames, bytesSent: bytes, ...picture }, lastInputAt, slowed, settings);
    state = next.state;
    slowed = next.still;
    return next.still;
  });
}

// The first poll has nothing to compare with, so the wait starts there.
test('the picture counts as still only after unchanged frames for the whole wait', () => {
  const cases = [
    { name: 'unchanged frames at the full rate', steps: Array(6).fill([15, STILL_FRAME]), still: [false, false, false, false, true, true] },
    { name: 'changing all along', steps: Array(6).fill([15, CHANGED_FRAME]), still: Array(6).fill(false) },
    {
      name: 'a change restarts the wait',
      steps: [...Array(5).fill([15, STILL_FRAME]), [1, CHANGED_FRAME], [1, CHANGED_FRAME], ...Array(4).fill([15, STILL_FRAME])],
      still: [false, false, false, false, true, true, false, false, false, false, true],
    },
    {
      // At the low rate most polls see no frame; they neither prove a change nor end stillness.
      name: 'polls without frames keep the verdict',
      steps: [...Array(4).fill([15, STILL_FRAME]), [0, 0], [1, STILL_FRAME_AT_LOW_RATE], [0, 0], [1, CHANGED_FRAME], [0, 0], [1, CHANGED_FRAME]],
      still: [false, false, false, false, true, true, true, true, true, false],
    },
    {
      // The encoder now and then spends more on one frame of a still picture.
      name: 'one costly frame alone at the low rate is no change',
      steps: [...Array(5).fill([15, STILL_FRAME]), [1, CHANGED_FRAME], [1, STILL_FRAME_AT_LOW_RATE], [1, CHANGED_FRAME], [0, 0], [1, STILL_FRAME_AT_LOW_RATE]],
      still: [false, false, false, false, true, true, true, true, true, true],
    },
    {
      // The refresh costs more per frame at the low rate; at the full rate that much is a change.
      name: 'the limit follows the rate in force',
      steps: [...Array(4).fill([15, STILL_FRAME_AT_LOW_RATE]), ...Array(5).fill([15, STILL_FRAME]), [2, STILL_FRAME_AT_LOW_RATE]],
      still: [false, false, false, false, false, false, false, true, true, true],
    },
    {
      name: 'a larger picture may cost more per frame',
      steps: Array(6).fill([15, STILL_FRAME * 4]),
      still: [false, false, false, false, false, false],
    },
  ];
  for (const { name, steps, still } of cases) assert.deepEqual(run(steps), still, name);
});

test('input from the operator holds the full rate like a change does', () => {
  const steps = Array(10).fill([15, STILL_FRAME]);
  assert.deepEqual(run(steps), [false, false, false, false, true, true, true, true, true, true]);
  assert.deepEqual(run(steps, { inputs: [1100] }), [false, false, false, false, false, false, false, false, true, true]);
});

test('counts that go back (a new encoder) are not taken for a still picture', () => {
  let state = { last: { at: 0, framesEncoded: 500, bytesSent: 90000, ...picture }, quietSince: -5000 };
  const next = nextPacing(state, { at: 250, framesEncoded: 3, bytesSent: 60, ...picture }, null, false, settings);
  assert.equal(next.still, false);
  state = next.state;
  const later = { at: 1250, framesEncoded: 63, bytesSent: 60 + 60 * STILL_FRAME, ...picture };
  assert.equal(nextPacing(state, later, null, false, settings).still, true);
});

// The pacer on a sender whose statistics and rate changes are recorded.
function pacerOn(frameBytes) {
  let clock = 0;
  let frames = 0;
  let bytes = 0;
  const rates = [];
  const sender = { track: { kind: 'video' } };
  const pacer = new ScreenPacer(
    { getSenders: () => [sender] },
    {
      settings,
      now: () => clock,
      setRate: async (s, fps) => {
        assert.equal(s, sender);
        rates.push(fps);
      },
      sample: async (s, at) => {
        frames += 15;
        bytes += 15 * frameBytes();
        return { at, framesEncoded: frames, bytesSent: bytes, ...picture };
      },
    },
  );
  const poll = async (times = 1) => {
    for (let i = 0; i < times; i++) {
      clock += 250;
      await pacer.poll();
    }
    await pacer.applying;
  };
  return { pacer, rates, poll, advance: (ms) => (clock += ms) };
}

test('the pacer drops to the still rate, and input or new content brings the full rate back', async () => {
  let frameBytes = STILL_FRAME;
  const { pacer, rates, poll } = pacerOn(() => frameBytes);
  await poll(5);
  assert.deepEqual(rates, [settings.stillFps]);

  pacer.wake();
  await pacer.applying;
  assert.deepEqual(rates, [settings.stillFps, settings.fullFps]);
  pacer.wake(); // already at the full rate: nothing to change
  await poll(3);
  assert.deepEqual(rates, [settings.stillFps, settings.fullFps]);

  await poll(3);
  assert.deepEqual(rates, [settings.stillFps, settings.fullFps, settings.stillFps]);
  frameBytes = CHANGED_FRAME;
  await poll();
  assert.deepEqual(rates, [settings.stillFps, settings.fullFps, settings.stillFps], 'one costly poll alone');
  await poll();
  assert.deepEqual(rates, [settings.stillFps, settings.fullFps, settings.stillFps, settings.fullFps]);
});

test('rate changes run in order and the last one asked for wins', async () => {
  const { pacer, rates } = pacerOn(() => STILL_FRAME);
  const order = [];
  pacer.setRate = async (sender, fps) => {
    order.push(`start ${fps}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
    order.push(`end ${fps}`);
    rates.push(fps);
  };
  pacer.apply(true);
  pacer.apply(false);
  pacer.apply(true);
  await pacer.applying;
  // The first change was already under way; the middle one was overtaken before it started.
  assert.deepEqual(order, [`start ${settings.stillFps}`, `end ${settings.stillFps}`, `start ${settings.stillFps}`, `end ${settings.stillFps}`]);
  assert.equal(pacer.still, true);
});

test('a failed rate change is reported and the pacer keeps going', async () => {
  const { pacer, poll } = pacerOn(() => STILL_FRAME);
  const warnings = [];
  const warn = console.warn;
  console.warn = (...args) => warnings.push(args.join(' '));
  try {
    pacer.setRate = async () => {
      throw new Error('engine refused');
    };
    await poll(5);
    assert.equal(pacer.still, true);
    assert.match(warnings.join('\n'), /engine refused/);
  } finally {
    console.warn = warn;
  }
});
