import { test } from 'node:test';
import assert from 'node:assert/strict';
import { orderCodecs, withScreenBitrates } from '../../page/webrtc/screen-encoding.js';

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

test('the host puts the estimate\'s start and floor on every video codec it may send with, and nothing else', () => {
  const offer = [
    'v=0', 'o=- 1 2 IN IP4 127.0.0.1', 's=-', 't=0 0',
    'm=audio 9 UDP/TLS/RTP/SAVPF 111', 'a=rtpmap:111 opus/48000/2', 'a=fmtp:111 minptime=10;useinbandfec=1',
    'm=video 9 UDP/TLS/RTP/SAVPF 96 97 98 100', 'a=mid:1',
    'a=rtpmap:96 VP8/90000', 'a=rtcp-fb:96 nack',
    'a=rtpmap:97 rtx/90000', 'a=fmtp:97 apt=96',
    'a=rtpmap:98 H264/90000', 'a=fmtp:98 profile-level-id=42e01f;x-google-start-bitrate=300',
    'a=rtpmap:100 red/90000',
    'm=application 9 UDP/DTLS/SCTP webrtc-datachannel', 'a=mid:2',
    '',
  ].join('\r\n');
  const out = withScreenBitrates(offer, { startBitrateKbps: 8000, minBitrateKbps: 1000 }).split('\r\n');
  const ours = 'x-google-start-bitrate=8000;x-google-min-bitrate=1000';
  assert.equal(out.at(-1), '', 'the description still ends with a line break');
  assert.ok(out.includes('a=fmtp:111 minptime=10;useinbandfec=1'), 'audio untouched');
  assert.ok(out.includes('a=fmtp:97 apt=96'), 'retransmission untouched');
  assert.ok(out.includes(`a=fmtp:98 profile-level-id=42e01f;${ours}`), 'an earlier start replaced, the profile kept');
  assert.ok(!out.some((l) => l.startsWith('a=fmtp:100')), 'redundancy untouched');
  const vp8 = out.indexOf(`a=fmtp:96 ${ours}`);
  const section = (kind) => out.findIndex((l) => l.startsWith(`m=${kind}`));
  assert.ok(vp8 > section('video') && vp8 < section('application'), 'VP8 gets its line within the video section');
  assert.equal(withScreenBitrates(offer, { startBitrateKbps: 0, minBitrateKbps: 0 }), offer);
});
