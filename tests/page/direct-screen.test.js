import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFrameOrder, directScreenOptions } from '../../page/webrtc/direct-screen.js';

test('frames reach the page decoder once each, in order, from a key frame on', () => {
  const cases = [
    { name: 'deltas before the first key frame wait for it', frames: [['d', 10], ['k', 20], ['d', 30]], verdicts: ['skip', 'decode', 'decode'] },
    { name: 'the same frame handed on twice is decoded once', frames: [['k', 10], ['d', 20], ['d', 20], ['d', 30]], verdicts: ['decode', 'decode', 'skip', 'decode'] },
    { name: 'a frame older than one decoded came late: the picture is damaged', frames: [['k', 10], ['d', 30], ['d', 20]], verdicts: ['decode', 'decode', 'damaged'] },
    { name: 'the RTP clock wraps without a false alarm', frames: [['k', 0xfffffff0], ['d', 0x10], ['d', 0x20]], verdicts: ['decode', 'decode', 'decode'] },
    { name: 'across the wrap a late frame is still late', frames: [['k', 0xfffffff0], ['d', 0x10], ['d', 0xfffffff8]], verdicts: ['decode', 'decode', 'damaged'] },
    { name: 'a key frame with an older timestamp starts afresh', frames: [['k', 100], ['d', 200], ['k', 50], ['d', 60]], verdicts: ['decode', 'decode', 'decode', 'decode'] },
  ];
  for (const c of cases) {
    const order = createFrameOrder();
    const verdicts = c.frames.map(([type, timestamp]) => order.push({ key: type === 'k', timestamp }));
    assert.deepEqual(verdicts, c.verdicts, c.name);
  }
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
