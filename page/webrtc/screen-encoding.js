// How the host's screen is encoded. Chosen by measurement (bench/session; the figures and the
// reasons are in bench/README.md): a 1920x1080 desktop at up to 60 FPS on machines without a GPU.
export const SCREEN_ENCODING = Object.freeze({
  // A desktop: text and edges matter more than smooth motion.
  contentHint: 'detail',
  // Under load the frame rate gives way rather than the resolution, so small text stays legible.
  degradationPreference: 'maintain-resolution',
  maxFramerate: 60,
  maxBitrate: 8_000_000,
  // VP8 costs the least CPU per frame of the software encoders both sides have.
  codecs: ['video/VP8'],
});

// The codecs with the preferred ones first (in the given order), the rest as they came. MIME
// types compare case-insensitively.
export function orderCodecs(codecs, preferred) {
  const rank = (codec) => {
    const i = preferred.findIndex((mime) => mime.toLowerCase() === codec.mimeType.toLowerCase());
    return i === -1 ? preferred.length : i;
  };
  return codecs
    .map((codec, i) => ({ codec, i }))
    .sort((a, b) => rank(a.codec) - rank(b.codec) || a.i - b.i)
    .map(({ codec }) => codec);
}

function videoSenders(pc) {
  return (pc.getSenders?.() ?? []).filter((sender) => sender.track?.kind === 'video');
}

function orderTransceiverCodecs(transceiver, capabilities, settings) {
  if (!capabilities?.codecs?.length || !transceiver?.setCodecPreferences) return;
  try {
    transceiver.setCodecPreferences(orderCodecs(capabilities.codecs, settings.codecs));
  } catch (err) {
    console.warn('[WebRTC] Codec preference not applied:', err);
  }
}

// Before the answer is made: the preferred codecs lead the host's answer too, for partners that
// go by the answer's order.
export function preferScreenCodecs(pc, settings = SCREEN_ENCODING) {
  const capabilities = globalThis.RTCRtpSender?.getCapabilities?.('video');
  for (const transceiver of pc.getTransceivers?.() ?? []) {
    if (transceiver.sender?.track?.kind !== 'video') continue;
    orderTransceiverCodecs(transceiver, capabilities, settings);
  }
}

// The operator's video transceiver, before the offer: an answerer sends with the first codec of
// the offer that it can encode, so the operator's order is what picks the host's encoder. Left to
// its defaults a browser may put a costlier one first (H.264 took ~30 ms per 1080p frame, VP8 ~16).
export function preferReceivedScreenCodecs(transceiver, settings = SCREEN_ENCODING) {
  orderTransceiverCodecs(transceiver, globalThis.RTCRtpReceiver?.getCapabilities?.('video'), settings);
}

// Once negotiated: content hint, degradation preference and the caps. A setting the engine
// refuses is reported and left at the engine's default; the session runs either way.
export async function applyScreenEncoding(pc, settings = SCREEN_ENCODING) {
  for (const sender of videoSenders(pc)) {
    if ('contentHint' in sender.track) sender.track.contentHint = settings.contentHint;
    try {
      const parameters = sender.getParameters();
      parameters.degradationPreference = settings.degradationPreference;
      if (!parameters.encodings?.length) parameters.encodings = [{}];
      for (const encoding of parameters.encodings) {
        if (settings.maxFramerate) encoding.maxFramerate = settings.maxFramerate;
        if (settings.maxBitrate) encoding.maxBitrate = settings.maxBitrate;
      }
      await sender.setParameters(parameters);
    } catch (err) {
      console.warn('[WebRTC] Video sender settings not applied:', err);
    }
  }
}

// Operator: the screen is shown as soon as it is decoded. A jitter buffer evens out a camera's
// motion at the cost of delay; a desktop wants each change at once. Engines that lack the
// standard attribute take the older hint.
export function showScreenAtOnce(receiver) {
  if (!receiver || receiver.track?.kind !== 'video') return;
  try {
    if ('jitterBufferTarget' in receiver) receiver.jitterBufferTarget = 0;
    else receiver.playoutDelayHint = 0;
  } catch (err) {
    console.warn('[WebRTC] Playout delay not set:', err);
  }
}
