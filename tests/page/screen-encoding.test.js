import { test } from 'node:test';
import assert from 'node:assert/strict';
import { orderCodecs } from '../../page/webrtc/screen-encoding.js';

const codecs = (...types) => types.map((mimeType, i) => ({ mimeType, clockRate: 90000, sdpFmtpLine: `n=${i}` }));

test('preferred codecs lead, everything else keeps its order, nothing is lost', () => {
  const offered = codecs('video/VP9', 'video/rtx', 'video/H264', 'video/VP8', 'video/red', 'video/VP8', 'video/ulpfec');
  const cases = [
    { preferred: ['video/VP8'], order: [3, 5, 0, 1, 2, 4, 6] },
    { preferred: ['video/vp8', 'video/H264'], order: [3, 5, 2, 0, 1, 4, 6] },
    { preferred: ['video/AV1'], order: [0, 1, 2, 3, 4, 5, 6] },
    { preferred: [], order: [0, 1, 2, 3, 4, 5, 6] },
  ];
  for (const c of cases) {
    assert.deepEqual(orderCodecs(offered, c.preferred), c.order.map((i) => offered[i]), c.preferred.join());
  }
});

// The host sends with the first codec of the operator's offer that it can encode, whatever its
// own preference: the operator's offer must put the cheap encoder first even where the browser's
// default order does not (Safari lists H.264 first).
test("the operator's video transceiver offers the preferred codec first", async (t) => {
  const receiverCodecs = codecs('video/H264', 'video/rtx', 'video/VP8', 'video/AV1');
  const previous = globalThis.RTCRtpReceiver;
  globalThis.RTCRtpReceiver = { getCapabilities: (kind) => (kind === 'video' ? { codecs: receiverCodecs } : null) };
  t.after(() => {
    globalThis.RTCRtpReceiver = previous;
  });
  const { addReceiveTransceivers } = await import('../../page/webrtc/peer-session.js');
  const transceivers = [];
  const pc = {
    addTransceiver(kind, init) {
      const transceiver = { kind, init, preferred: null, setCodecPreferences(list) { this.preferred = list; } };
      transceivers.push(transceiver);
      return transceiver;
    },
  };
  addReceiveTransceivers(pc);
  const video = transceivers.find((x) => x.kind === 'video');
  assert.deepEqual(video.init, { direction: 'recvonly' });
  assert.deepEqual(video.preferred.map((c) => c.mimeType), ['video/VP8', 'video/H264', 'video/rtx', 'video/AV1']);
  assert.equal(transceivers.find((x) => x.kind === 'audio').preferred, null);
});

