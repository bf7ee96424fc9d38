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
