// Figures of one measured window of the glass-to-glass benchmark, from the programs' records and
// from WebRTC statistics taken before and after it.

export const percentile = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] : NaN);

export function spread(values) {
  const s = [...values].sort((a, b) => a - b);
  return { n: s.length, p50: percentile(s, 50), p99: percentile(s, 99), max: s.length ? s.at(-1) : NaN };
}

export function median(values) {
  const s = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

// drawn: { code, t } from the host; seen: { code, t } from the operator's screen; both wall clock.
// Only codes that first showed within [t0, t1] count. A code never drawn is a misread.
export function pictureFigures(drawn, seen, t0, t1) {
  const drawnAt = new Map();
  for (const d of drawn) drawnAt.set(d.code, d.t);
  const latencies = [];
  let strangers = 0;
  let shown = 0;
  for (const s of seen) {
    if (s.t < t0 || s.t > t1) continue;
    shown++;
    const t = drawnAt.get(s.code);
    if (t === undefined || t > s.t) strangers++;
    else latencies.push(s.t - t);
  }
  const seconds = (t1 - t0) / 1000;
  return {
    latency: spread(latencies),
    shownPerSecond: shown / seconds,
    drawnPerSecond: drawn.filter((d) => d.t >= t0 && d.t <= t1).length / seconds,
    strangers,
  };
}

const delta = (a, b, key) => (b?.[key] ?? NaN) - (a?.[key] ?? NaN);
const per = (num, den, unit = 1) => (den > 0 ? (num / den) * unit : NaN);

// Per-hop figures of the video over a window, from HOP_STATS on both sides.
export function hopFigures(before, after, seconds) {
  const [hs0, hs1] = [before.host?.sent, after.host?.sent];
  const [or0, or1] = [before.operator?.received, after.operator?.received];
  const encoded = delta(hs0, hs1, 'framesEncoded');
  const emitted = delta(or0, or1, 'jitterBufferEmittedCount');
  const decoded = delta(or0, or1, 'framesDecoded');
  return {
    sentPerSecond: delta(hs0, hs1, 'framesSent') / seconds,
    decodedPerSecond: decoded / seconds,
    keyFrames: delta(hs0, hs1, 'keyFramesEncoded'),
    encodeMs: per(delta(hs0, hs1, 'totalEncodeTime'), encoded, 1000),
    pacerMs: per(delta(hs0, hs1, 'totalPacketSendDelay'), delta(hs0, hs1, 'packetsSent'), 1000),
    qp: per(delta(hs0, hs1, 'qpSum'), encoded),
    bytesPerFrame: per(delta(hs0, hs1, 'bytesSent'), encoded),
    targetKbps: (hs1?.targetBitrate ?? NaN) / 1000,
    availableKbps: (after.host?.pair?.availableOutgoingBitrate ?? NaN) / 1000,
    jitterMs: per(delta(or0, or1, 'jitterBufferDelay'), emitted, 1000),
    jitterTargetMs: per(delta(or0, or1, 'jitterBufferTargetDelay'), emitted, 1000),
    jitterMinimumMs: per(delta(or0, or1, 'jitterBufferMinimumDelay'), emitted, 1000),
    decodeMs: per(delta(or0, or1, 'totalDecodeTime'), decoded, 1000),
    processingMs: per(delta(or0, or1, 'totalProcessingDelay'), decoded, 1000),
    interFrameMs: per(delta(or0, or1, 'totalInterFrameDelay'), decoded, 1000),
    dropped: delta(or0, or1, 'framesDropped'),
    freezes: delta(or0, or1, 'freezeCount'),
    keyRequests: delta(or0, or1, 'pliCount'),
    nacks: delta(or0, or1, 'nackCount'),
    lost: delta(or0, or1, 'packetsLost'),
    receiverTarget: after.operator?.receiverTarget ?? null,
    frame: hs1 ? `${hs1.frameWidth}x${hs1.frameHeight} ${hs1.encoder ?? ''} limited by ${hs1.limitation ?? '?'}` : '?',
  };
}

// samples: { event, drawn, seen } per operator move: its event time, when the host's pointer got
// there (the content answered), and when the answer showed on the operator's screen.
export function loopFigures(samples, lost) {
  return {
    full: spread(samples.map((s) => s.seen - s.event)),
    input: spread(samples.map((s) => s.drawn - s.event)),
    back: spread(samples.map((s) => s.seen - s.drawn)),
    lost,
  };
}
