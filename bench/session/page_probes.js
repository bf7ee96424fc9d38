// Expressions the benchmark evaluates inside the pages: they watch, never change, what the page does.

import { HOST_SENDER } from '../../tests/e2e/support/peer-probes.js';

export { KEEP_PEER_CONNECTIONS, SENDER_RATE } from '../../tests/e2e/support/peer-probes.js';

// Video figures of the newest peer connection: what was sent (host) or received (operator).
export const VIDEO_STATS = `(async () => {
  const pc = window.__pcs?.at(-1);
  if (!pc) return null;
  const out = {};
  for (const s of (await pc.getStats()).values()) {
    if (s.type === 'outbound-rtp' && s.kind === 'video') {
      Object.assign(out, { framesSent: s.framesSent, framesEncoded: s.framesEncoded, bytesSent: s.bytesSent,
        frameWidth: s.frameWidth, frameHeight: s.frameHeight, encoder: s.encoderImplementation,
        limitation: s.qualityLimitationReason, encodeTime: s.totalEncodeTime, codecId: s.codecId });
    }
    if (s.type === 'inbound-rtp' && s.kind === 'video') {
      Object.assign(out, { framesDecoded: s.framesDecoded, framesDropped: s.framesDropped, bytesReceived: s.bytesReceived,
        decodeTime: s.totalDecodeTime, decoder: s.decoderImplementation, codecId: s.codecId });
    }
  }
  if (out.codecId) {
    const codec = (await pc.getStats()).get(out.codecId);
    out.codec = codec?.mimeType;
  }
  return out;
})()`;


// Operator: when each pointer move went out on the control channel, with its position.
export const WATCH_CONTROL_SENDS = `(() => {
  if (window.__sends) return true;
  window.__sends = [];
  const send = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function (data) {
    if (this.label === 'skarvo-control' && typeof data === 'string' && data.includes('"mousemove"')) {
      const { x, y } = JSON.parse(data);
      window.__sends.push({ x, y, t: performance.timeOrigin + performance.now() });
    }
    return send.call(this, data);
  };
  return true;
})()`;

// Host: when each pointer move arrived on the control channel, before the page handles it.
// Installed before the session, so it wraps the handler the page sets on the channel.
export const WATCH_CONTROL_ARRIVALS = `(() => {
  if (window.__arrivals) return true;
  window.__arrivals = [];
  const onmessage = Object.getOwnPropertyDescriptor(RTCDataChannel.prototype, 'onmessage');
  Object.defineProperty(RTCDataChannel.prototype, 'onmessage', {
    configurable: true,
    get() { return onmessage.get.call(this); },
    set(handler) {
      const channel = this;
      onmessage.set.call(this, typeof handler !== 'function' ? handler : function (event) {
        if (channel.label === 'skarvo-control' && typeof event.data === 'string' && event.data.includes('"mousemove"')) {
          const { x, y } = JSON.parse(event.data);
          window.__arrivals.push({ x, y, t: performance.timeOrigin + performance.now() });
        }
        return handler.call(this, event);
      });
    },
  });
  return true;
})()`;

// Times, on the host page's clock, when each inject_input call went to the bridge and when the
// bridge answered, taken at the web channel transport (the page calls it as a message arrives).
export const WATCH_BRIDGE = `(() => {
  if (window.__bridgeCalls) return true;
  const transport = window.qt?.webChannelTransport;
  if (!transport) throw new Error('no web channel transport in this page');
  const now = () => performance.timeOrigin + performance.now();
  const pending = new Map();
  window.__bridgeCalls = [];
  const send = transport.send.bind(transport);
  transport.send = (data) => {
    try {
      const message = typeof data === 'string' ? JSON.parse(data) : data;
      if (message.args?.[0] === 'inject_input') pending.set(message.id, { sent: now(), event: JSON.parse(message.args[1]).event });
    } catch {}
    return send(data);
  };
  const receive = transport.onmessage;
  transport.onmessage = (message) => {
    const t = now();
    try {
      const data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;
      const call = pending.get(data?.id);
      if (call) {
        pending.delete(data.id);
        window.__bridgeCalls.push({ ...call, answered: t });
      }
    } catch {}
    return receive.call(transport, message);
  };
  return true;
})()`;

// Times, on the host page's clock, when each event went out on the app's loopback input socket.
export const WATCH_INPUT_SOCKET = `(() => {
  if (window.__socketSends) return true;
  window.__socketSends = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (this.url.endsWith('/input') && typeof data === 'string' && data.startsWith('{')) {
      try { window.__socketSends.push({ sent: performance.timeOrigin + performance.now(), event: JSON.parse(data) }); } catch {}
    }
    return send.call(this, data);
  };
  return true;
})()`;

// The host's video sender polled every `ms` for `polls` polls, as the page's pacing sees it: per
// poll the frames encoded, bytes sent, key frames, average QP and the rate cap in force.
export function traceSender(ms, polls) {
  return `(async () => {
    const pc = window.__pcs.at(-1);
    const sender = ${HOST_SENDER};
    const read = async () => {
      for (const s of (await pc.getStats()).values()) if (s.type === 'outbound-rtp' && s.kind === 'video') return s;
      return null;
    };
    const t0 = performance.now();
    const rows = [];
    let last = await read();
    for (let i = 0; i < ${polls}; i++) {
      await new Promise((r) => setTimeout(r, ${ms}));
      const now = await read();
      const frames = now.framesEncoded - last.framesEncoded;
      rows.push({
        t: Math.round(performance.now() - t0), frames, bytes: now.bytesSent - last.bytesSent,
        keyFrames: now.keyFramesEncoded - last.keyFramesEncoded,
        qp: frames ? (now.qpSum - last.qpSum) / frames : null,
        cap: sender.track ? sender.getParameters().encodings?.[0]?.maxFramerate ?? null : 0,
      });
      last = now;
    }
    return rows;
  })()`;
}

// Frames one capture of the screen delivers, with nothing else done with them: the machine's limit.
export function captureOnly(seconds) {
  return `(async () => {
    const stream = await navigator.mediaDevices.getDisplayMedia({ video: { frameRate: { ideal: 60, max: 60 } }, audio: false });
    const [track] = stream.getVideoTracks();
    const reader = new MediaStreamTrackProcessor({ track }).readable.getReader();
    const first = await reader.read();
    first.value?.close();
    let frames = 0;
    const t0 = performance.now();
    while (performance.now() - t0 < ${seconds * 1000}) {
      const { value, done } = await reader.read();
      if (done) break;
      value.close();
      frames++;
    }
    const elapsed = (performance.now() - t0) / 1000;
    const { width, height } = track.getSettings();
    track.stop();
    return { fps: frames / elapsed, width, height };
  })()`;
}

// Running totals for the per-hop figures of the video: the host's encoder and pacer, the
// operator's jitter buffer, decoder and renderer, and the selected candidate pair. Takes the
// newest peer connection that carries video either way.
export const HOP_STATS = `(async () => {
  for (const pc of [...(window.__pcs ?? [])].reverse()) {
    const out = { connection: pc.connectionState };
    let video = false;
    const stats = await pc.getStats();
    for (const s of stats.values()) {
      if (s.type === 'outbound-rtp' && s.kind === 'video') {
        video = true;
        out.sent = { framesSent: s.framesSent, framesEncoded: s.framesEncoded, keyFramesEncoded: s.keyFramesEncoded,
          bytesSent: s.bytesSent, packetsSent: s.packetsSent, totalEncodeTime: s.totalEncodeTime,
          totalPacketSendDelay: s.totalPacketSendDelay, qpSum: s.qpSum, targetBitrate: s.targetBitrate,
          frameWidth: s.frameWidth, frameHeight: s.frameHeight, encoder: s.encoderImplementation,
          limitation: s.qualityLimitationReason };
      }
      if (s.type === 'inbound-rtp' && s.kind === 'video') {
        video = true;
        out.received = { framesReceived: s.framesReceived, framesDecoded: s.framesDecoded, framesDropped: s.framesDropped,
          keyFramesDecoded: s.keyFramesDecoded, bytesReceived: s.bytesReceived, jitterBufferDelay: s.jitterBufferDelay,
          jitterBufferEmittedCount: s.jitterBufferEmittedCount, jitterBufferTargetDelay: s.jitterBufferTargetDelay,
          jitterBufferMinimumDelay: s.jitterBufferMinimumDelay, totalDecodeTime: s.totalDecodeTime,
          totalProcessingDelay: s.totalProcessingDelay, totalInterFrameDelay: s.totalInterFrameDelay,
          freezeCount: s.freezeCount, totalFreezesDuration: s.totalFreezesDuration, decoder: s.decoderImplementation,
          pliCount: s.pliCount, nackCount: s.nackCount, packetsLost: s.packetsLost };
      }
      if (s.type === 'candidate-pair' && s.state === 'succeeded' && s.nominated) {
        out.pair = { bytesSent: s.bytesSent, bytesReceived: s.bytesReceived,
          availableOutgoingBitrate: s.availableOutgoingBitrate, rtt: s.currentRoundTripTime };
      }
    }
    if (!video) continue;
    const receiver = pc.getReceivers().find((r) => r.track?.kind === 'video');
    if (receiver) out.receiverTarget = receiver.jitterBufferTarget ?? receiver.playoutDelayHint ?? null;
    return out;
  }
  return null;
})()`;
