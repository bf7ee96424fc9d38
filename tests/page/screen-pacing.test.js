import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MODES, PACING, ScreenPacer, nextPacing, replaceScreenTrack, setSendRate, videoSender } from '../../page/webrtc/screen-pacing.js';

const settings = { ...PACING, stillAfterMs: 1000, stillBytesPerMegapixel: { full: 300, low: 1000 } };
// Frame sizes on a 1000x1000 picture (one megapixel).
const STILL_FRAME = 150;
const STILL_FRAME_AT_LOW_RATE = 600;
const CHANGED_FRAME = 3000;
const picture = { width: 1000, height: 1000 };

const F = MODES.FULL;
const P = MODES.PROBE;
const S = MODES.STILL;

// Polls every 250 ms unless a step says otherwise; each step says how many frames were encoded,
// what each cost and, optionally, how long after the previous poll it came. The verdict of one
// poll is in force for the next, as with the pacer.
function run(steps, { inputs = [] } = {}) {
  let state = { last: null, quietSince: 0 };
  let mode = F;
  let frames = 0;
  let bytes = 0;
  let at = 0;
  return steps.map(([count, frameBytes, afterMs = 250]) => {
    at += afterMs;
    frames += count;
    bytes += count * frameBytes;
    const lastInputAt = inputs.filter((t) => t <= at).at(-1) ?? null;
    const next = nextPacing(state, { at, framesEncoded: frames, bytesSent: bytes, ...picture }, lastInputAt, mode, settings);
    state = next.state;
    mode = next.mode;
    return mode;
  });
}

const stillFor = (polls) => Array(polls).fill([15, STILL_FRAME]);

// The first poll has nothing to compare with, so the wait starts there.
test('the picture counts as still only after unchanged frames for the whole wait', () => {
  const cases = [
    { name: 'unchanged frames at the full rate', steps: stillFor(6), modes: [F, F, F, F, S, S] },
    { name: 'changing all along', steps: Array(6).fill([15, CHANGED_FRAME]), modes: Array(6).fill(F) },
    {
      name: 'a change restarts the wait',
      steps: [...stillFor(5), [1, CHANGED_FRAME], [1, CHANGED_FRAME], ...stillFor(4)],
      modes: [F, F, F, F, S, P, F, F, F, F, S],
    },
    {
      // At the low rate most polls see no frame; they neither prove a change nor end stillness,
      // nor end a probe.
      name: 'polls without frames keep the verdict',
      steps: [...stillFor(4), [0, 0], [1, STILL_FRAME_AT_LOW_RATE], [0, 0], [1, CHANGED_FRAME], [0, 0], [1, CHANGED_FRAME]],
      modes: [F, F, F, F, S, S, S, P, P, F],
    },
    {
      // The refresh costs more per frame at the low rate; at the full rate that much is a change.
      name: 'the limit follows the rate in force',
      steps: [...Array(4).fill([15, STILL_FRAME_AT_LOW_RATE]), ...stillFor(5), [2, STILL_FRAME_AT_LOW_RATE]],
      modes: [F, F, F, F, F, F, F, S, S, S],
    },
    {
      name: 'a larger picture may cost more per frame',
      steps: Array(6).fill([15, STILL_FRAME * 4]),
      modes: [F, F, F, F, F, F],
    },
  ];
  for (const { name, steps, modes } of cases) assert.deepEqual(run(steps), modes, name);
});

// The encoder now and then spends more on one frame of a still picture; a screen in use makes
// the next frames cost as much. The probe is judged on all its frames once it has run 200 ms.
test('a costly frame at the still rate is checked at a higher rate before the full rate comes back', () => {
  const toStill = stillFor(5);
  const before = [F, F, F, F, S];
  const cases = [
    { name: 'the next frames cost as much: a change', probe: [[1, CHANGED_FRAME], [3, CHANGED_FRAME, 205]], modes: [P, F] },
    { name: 'the next frames are cheap: back to the still rate at once', probe: [[1, CHANGED_FRAME], [3, STILL_FRAME, 205]], modes: [P, S] },
    {
      name: 'one costly frame each time stays at the still rate',
      probe: [[1, CHANGED_FRAME], [3, STILL_FRAME, 205], [1, CHANGED_FRAME, 45], [3, STILL_FRAME, 205], [0, 0, 45]],
      modes: [P, S, P, S, S],
    },
    {
      name: 'a poll inside the probe does not judge it on part of its frames',
      probe: [[1, CHANGED_FRAME], [1, STILL_FRAME, 50], [2, CHANGED_FRAME, 155]],
      modes: [P, P, F],
    },
    {
      name: 'cheap frames inside the probe are judged with the rest',
      probe: [[1, CHANGED_FRAME], [1, CHANGED_FRAME, 50], [6, STILL_FRAME, 155]],
      modes: [P, P, S],
    },
    { name: 'a cheap frame at the still rate starts no probe', probe: [[1, STILL_FRAME_AT_LOW_RATE], [0, 0]], modes: [S, S] },
  ];
  for (const { name, probe, modes } of cases) assert.deepEqual(run([...toStill, ...probe]), [...before, ...modes], name);
  // Input during a probe brings the full rate back like anywhere else.
  assert.deepEqual(run([...toStill, [1, CHANGED_FRAME], [3, STILL_FRAME, 205]], { inputs: [1600] }), [...before, P, F]);
});

test('input from the operator holds the full rate like a change does', () => {
  const steps = stillFor(10);
  assert.deepEqual(run(steps), [F, F, F, F, S, S, S, S, S, S]);
  assert.deepEqual(run(steps, { inputs: [1100] }), [F, F, F, F, F, F, F, F, S, S]);
});

test('counts that go back (a new encoder) are not taken for a still picture', () => {
  let state = { last: { at: 0, framesEncoded: 500, bytesSent: 90000, ...picture }, quietSince: -5000 };
  const next = nextPacing(state, { at: 250, framesEncoded: 3, bytesSent: 60, ...picture }, null, S, settings);
  assert.equal(next.mode, F);
  state = next.state;
  const later = { at: 1250, framesEncoded: 63, bytesSent: 60 + 60 * STILL_FRAME, ...picture };
  assert.equal(nextPacing(state, later, null, F, settings).mode, S);
});

// The pacer on a sender whose statistics and rate changes are recorded.
function pacerOn(frameBytes, { screenChanges = false } = {}) {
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
      screenChanges,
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

test('where the app reports screen changes, they alone hold the full rate, whatever the frames cost', async () => {
  const changes = settings.changes;
  // Costly frames of a still, detailed screen do not hold the rate up.
  const { pacer, rates, poll, advance } = pacerOn(() => CHANGED_FRAME, { screenChanges: true });
  await poll(Math.ceil(changes.stillAfterMs / 250));
  assert.deepEqual(rates, [changes.stillFps], 'no change reported: the still rate');

  // A small change, reported every frame, keeps the full rate as long as it goes on.
  pacer.changed();
  await pacer.applying;
  assert.deepEqual(rates, [changes.stillFps, settings.fullFps], 'the first change brings the full rate back at once');
  for (let i = 0; i < 40; i++) {
    advance(16);
    pacer.changed();
    if (i % 15 === 0) await pacer.poll();
  }
  await pacer.applying;
  assert.deepEqual(rates, [changes.stillFps, settings.fullFps], 'the rate held while changes came');

  // The changes stop: the rate drops once the wait is over, not before.
  advance(changes.stillAfterMs - 10);
  await pacer.poll();
  assert.equal(rates.length, 2);
  await poll();
  assert.deepEqual(rates.slice(2), [changes.stillFps]);

  pacer.wake();
  await pacer.applying;
  assert.deepEqual(rates.slice(2), [changes.stillFps, settings.fullFps], 'input wakes the full rate');
});

test('reports that start in a session switch the pacer from the encoder\'s counts to them', async () => {
  const { pacer, rates, poll } = pacerOn(() => CHANGED_FRAME);
  await poll(8);
  assert.deepEqual(rates, [], 'costly frames judged as changes');
  pacer.useScreenChanges();
  await poll(Math.ceil(settings.changes.stillAfterMs / 250));
  assert.deepEqual(rates, [settings.changes.stillFps]);
});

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
  assert.deepEqual(rates.slice(3), [settings.probeFps], 'a costly poll starts a probe');
  frameBytes = STILL_FRAME;
  await poll();
  assert.deepEqual(rates.slice(3), [settings.probeFps, settings.stillFps], 'cheap frames end it');
  frameBytes = CHANGED_FRAME;
  await poll(2);
  assert.deepEqual(rates.slice(3), [settings.probeFps, settings.stillFps, settings.probeFps, settings.fullFps]);
});

test('a running pacer judges a probe once it has run, before the next regular poll', async (t) => {
  t.mock.timers.enable({ apis: ['setInterval', 'setTimeout', 'Date'] });
  let frameBytes = STILL_FRAME;
  let frames = 0;
  let bytes = 0;
  let lastAt = 0;
  const rates = [];
  const sender = { track: { kind: 'video' } };
  const pacer = new ScreenPacer(
    { getSenders: () => [sender] },
    {
      settings,
      setRate: async (s, fps) => rates.push(fps),
      // Frames at the rate in force since the last sample.
      sample: async (s, at) => {
        const fps = rates.at(-1) ?? settings.fullFps;
        const count = Math.max(1, Math.round(((at - lastAt) * fps) / 1000));
        lastAt = at;
        frames += count;
        bytes += count * frameBytes;
        return { at, framesEncoded: frames, bytesSent: bytes, ...picture };
      },
    },
  );
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  const advance = async (ms) => {
    t.mock.timers.tick(ms);
    await settle();
  };
  pacer.start();
  t.after(() => pacer.stop());
  for (let i = 0; i < 5; i++) await advance(settings.pollMs);
  assert.deepEqual(rates, [settings.stillFps]);

  frameBytes = CHANGED_FRAME;
  await advance(settings.pollMs);
  assert.deepEqual(rates, [settings.stillFps, settings.probeFps]);
  await advance(settings.probeMs + 10);
  assert.deepEqual(rates, [settings.stillFps, settings.probeFps, settings.fullFps], 'judged before the next regular poll');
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
  pacer.apply(S);
  pacer.apply(F);
  pacer.apply(S);
  await pacer.applying;
  // The first change was already under way; the middle one was overtaken before it started.
  assert.deepEqual(order, [`start ${settings.stillFps}`, `end ${settings.stillFps}`, `start ${settings.stillFps}`, `end ${settings.stillFps}`]);
  assert.equal(pacer.mode, S);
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
    assert.equal(pacer.mode, S);
    assert.match(warnings.join('\n'), /engine refused/);
  } finally {
    console.warn = warn;
  }
});

test('rate 0 takes the screen track off the sender and the next rate puts it back; a new screen replaces it', async () => {
  const track = { kind: 'video', getConstraints: () => ({}), applyConstraints: async (c) => (track.applied = c) };
  const sender = {
    track,
    replaced: [],
    parameters: { encodings: [{}] },
    getParameters() { return structuredClone(this.parameters); },
    async setParameters(p) { this.parameters = p; },
    async replaceTrack(t) { this.replaced.push(t); this.track = t; },
  };
  const pc = { getSenders: () => [sender] };
  await setSendRate(sender, 0);
  await setSendRate(sender, 0);
  assert.deepEqual(sender.replaced, [null], 'held once');
  assert.equal(videoSender(pc), sender, 'still found while held');
  await setSendRate(sender, 60);
  assert.deepEqual(sender.replaced, [null, track]);
  assert.equal(sender.parameters.encodings[0].maxFramerate, 60);
  assert.deepEqual(track.applied.frameRate, { ideal: 60, max: 60 });

  const other = { kind: 'video', getConstraints: () => ({}), applyConstraints: async () => {} };
  await setSendRate(sender, 0);
  await replaceScreenTrack(sender, other);
  await setSendRate(sender, 60);
  assert.deepEqual(sender.replaced, [null, track, null, other], 'the earlier screen is not put back');

  // The switch of screens starts while the sender is still taking the old track off.
  const third = { kind: 'video', getConstraints: () => ({}), applyConstraints: async () => {} };
  let finishOff;
  sender.replaceTrack = function (t) {
    this.replaced.push(t);
    if (t !== null) {
      this.track = t;
      return Promise.resolve();
    }
    return new Promise((resolve) => {
      finishOff = () => {
        this.track = null;
        resolve();
      };
    });
  };
  sender.track = other;
  const goingStill = setSendRate(sender, 0);
  const switching = replaceScreenTrack(sender, third);
  finishOff();
  await Promise.all([goingStill, switching]);
  await setSendRate(sender, 0);
  await setSendRate(sender, 60);
  assert.equal(sender.track, third, 'the new screen comes back, not the one being taken off');

  // The switch comes while the held track is still being put back: it finds the sender, and its
  // screen is the one left on it.
  const fourth = { kind: 'video', getConstraints: () => ({}), applyConstraints: async () => {} };
  let finishBack;
  sender.replaceTrack = function (t) {
    this.replaced.push(t);
    if (t !== third) {
      this.track = t;
      return Promise.resolve();
    }
    return new Promise((resolve) => {
      finishBack = () => resolve();
    });
  };
  await setSendRate(sender, 0);
  const waking = setSendRate(sender, 60);
  assert.equal(sender.track, null, 'still being put back');
  const found = videoSender(pc);
  assert.equal(found, sender);
  const switched = replaceScreenTrack(found, fourth);
  finishBack();
  await Promise.all([waking, switched]);
  assert.equal(sender.track, fourth);
});
