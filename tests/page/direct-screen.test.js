import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFrameOrder, directScreenOptions } from '../../page/webrtc/direct-screen.js';

// [type, timestamp] → { verdict, frames } as timestamps.
function runByTimestamp(frames) {
  const order = createFrameOrder();
  return frames.map(([type, timestamp]) => order.push({ key: type === 'k', timestamp }).verdict);
}

test('without frame numbers: each frame once, from a key frame on, a late one is damage', () => {
  const cases = [
    { name: 'deltas before the first key frame wait for it', frames: [['d', 10], ['k', 20], ['d', 30]], verdicts: ['skip', 'decode', 'decode'] },
    { name: 'the same frame handed on twice is decoded once', frames: [['k', 10], ['d', 20], ['d', 20], ['d', 30]], verdicts: ['decode', 'decode', 'skip', 'decode'] },
    { name: 'a frame older than one decoded came late', frames: [['k', 10], ['d', 30], ['d', 20]], verdicts: ['decode', 'decode', 'damaged'] },
    { name: 'the RTP clock wraps without a false alarm', frames: [['k', 0xfffffff0], ['d', 0x10], ['d', 0x20]], verdicts: ['decode', 'decode', 'decode'] },
    { name: 'across the wrap a late frame is still late', frames: [['k', 0xfffffff0], ['d', 0x10], ['d', 0xfffffff8]], verdicts: ['decode', 'decode', 'damaged'] },
    { name: 'a key frame with an older timestamp starts afresh', frames: [['k', 100], ['d', 200], ['k', 50], ['d', 60]], verdicts: ['decode', 'decode', 'decode', 'decode'] },
  ];
  for (const c of cases) assert.deepEqual(runByTimestamp(c.frames), c.verdicts, c.name);
});

// Frames given as 'k1' (key frame 1) or 'd3<2' (delta 3 depending on 2); the result is the frame
// numbers decoded after each push.
function runByNumber(frames) {
  const order = createFrameOrder();
  return frames.map((f) => {
    const [, type, id, deps] = /^([kd])(\d+)(?:<([\d,]+))?$/.exec(f);
    const { frames: out } = order.push({ key: type === 'k', timestamp: Number(id) * 1500, id: Number(id), dependencies: deps ? deps.split(',').map(Number) : [] });
    return out.map((x) => x.id);
  });
}

test('with frame numbers: a frame is decoded once all it depends on was', () => {
  const cases = [
    { name: 'in order', frames: ['k1', 'd2<1', 'd3<2'], decoded: [[1], [2], [3]] },
    { name: 'a retransmitted frame arrives after the next: both go in order', frames: ['k1', 'd3<2', 'd4<3', 'd2<1'], decoded: [[1], [], [], [2, 3, 4]] },
    { name: 'a frame handed on twice', frames: ['k1', 'd2<1', 'd2<1', 'd3<2'], decoded: [[1], [2], [], [3]] },
    { name: 'deltas before the first key frame', frames: ['d1', 'k2', 'd3<2'], decoded: [[], [2], [3]] },
    { name: 'a key frame drops what waited for an older frame', frames: ['k1', 'd3<2', 'k4', 'd5<4'], decoded: [[1], [], [4], [5]] },
    { name: 'a frame waiting behind the key frame still goes after it', frames: ['k1', 'd2<1', 'd4<3', 'k3', 'd5<4'], decoded: [[1], [2], [], [3, 4], [5]] },
  ];
  for (const c of cases) assert.deepEqual(runByNumber(c.frames), c.decoded, c.name);
});

test('with frame numbers: a frame missing while 60 others wait is damage', () => {
  const order = createFrameOrder();
  const push = (key, id, dependencies = []) => order.push({ key, timestamp: id * 1500, id, dependencies }).verdict;
  assert.equal(push(true, 1), 'decode');
  const waiting = Array.from({ length: 60 }, (_, i) => push(false, i + 3, [i + 2]));
  assert.deepEqual([...new Set(waiting)], ['wait'], 'the frames after the missing frame 2 wait for it');
  assert.equal(push(false, 63, [62]), 'damaged');
});

test('with frame numbers: a reference to the key frame far back is still known', () => {
  const frames = ['k1', ...Array.from({ length: 400 }, (_, i) => `d${i + 2}<${i + 1}`), 'd402<1,401'];
  assert.deepEqual(runByNumber(frames).at(-1), [402]);
});

test('engines without encoded frames or a decoder keep the plain connection', () => {
  class Receiver {}
  Receiver.prototype.createEncodedStreams = () => {};
  const full = { RTCRtpReceiver: Receiver, VideoDecoder: class {}, EncodedVideoChunk: class {}, MediaStreamTrackGenerator: class {} };
  assert.deepEqual(directScreenOptions(full), { encodedInsertableStreams: true });
  for (const missing of ['RTCRtpReceiver', 'VideoDecoder', 'EncodedVideoChunk', 'MediaStreamTrackGenerator']) {
    assert.deepEqual(directScreenOptions({ ...full, [missing]: undefined }), {}, missing);
  }
  assert.deepEqual(directScreenOptions({ ...full, RTCRtpReceiver: class {} }), {}, 'a receiver without encoded streams');
});
