// Operator: the page decodes each frame of the partner's screen as soon as it is complete and shows
// it at once. The engine's own receiver holds frames in a jitter buffer sized from the arrival
// jitter (80–180 ms for a desktop sent over loopback), smoothing a motion a screen does not have.
// Every frame still goes on to that receiver, so its loss recovery, key frame requests and
// statistics stay as they were; only what is drawn comes from here.
const DECODER_CODECS = new Map([
  ['video/vp8', 'vp8'],
  ['video/vp9', 'vp09.00.10.08'],
]);

export function directScreenSupported(scope = globalThis) {
  return (
    typeof scope.RTCRtpReceiver === 'function' &&
    typeof scope.RTCRtpReceiver.prototype.createEncodedStreams === 'function' &&
    typeof scope.VideoDecoder === 'function' &&
    typeof scope.EncodedVideoChunk === 'function' &&
    typeof scope.MediaStreamTrackGenerator === 'function'
  );
}

// What the operator's connection is created with.
export function directScreenOptions(scope = globalThis) {
  return directScreenSupported(scope) ? { encodedInsertableStreams: true } : {};
}

// Connections created with those options; older engines do not report them in getConfiguration().
const directConnections = new WeakSet();

export function createDirectScreenConnection(config) {
  const options = directScreenOptions();
  const pc = new RTCPeerConnection({ ...config, ...options });
  if (options.encodedInsertableStreams) directConnections.add(pc);
  return pc;
}

export function usesDirectScreen(pc) {
  return directConnections.has(pc);
}

// With the option above every receiver must have its frames taken and handed on, or none flow.
export function passFramesOn(receiver) {
  const { readable, writable } = receiver.createEncodedStreams();
  readable.pipeTo(writable).catch((err) => console.warn('[WebRTC] Received frames stopped:', err));
}

// Which frames go to the decoder. The engine hands them on once complete, with their RTP
// timestamps but without frame numbers: a timestamp seen last is the same frame again and is
// skipped; an older one arrived late (a retransmission), so what was decoded since was built on
// a missing frame and the page's picture can no longer be trusted.
export function createFrameOrder() {
  let last = null;
  return {
    // Returns 'decode', 'skip' or 'damaged'.
    push({ key, timestamp }) {
      if (last === null && !key) return 'skip';
      if (last !== null) {
        const ahead = (timestamp - last) >>> 0;
        if (ahead === 0) return 'skip';
        if (ahead >= 0x80000000 && !key) return 'damaged';
      }
      last = timestamp >>> 0;
      return 'decode';
    },
  };
}

function negotiatedMimeType(receiver) {
  try {
    return receiver.getParameters().codecs?.[0]?.mimeType;
  } catch {
    return undefined;
  }
}

// Takes the video receiver's frames and calls show(stream) with the page's own picture; from the
// first doubt on (no decoder for the codec, a decoder error, a frame out of order) it calls
// show(nativeStream) and only hands frames on.
export function showDirectScreen(receiver, nativeStream, show) {
  const { readable, writable } = receiver.createEncodedStreams();
  const generator = new MediaStreamTrackGenerator({ kind: 'video' });
  const pictures = generator.writable.getWriter();
  const order = createFrameOrder();
  let decoder = null;
  let configuring = null;
  let native = false;

  const stop = () => {
    native = true;
    if (decoder && decoder.state !== 'closed') decoder.close();
    pictures.close().catch(() => {});
    generator.stop();
  };
  const giveUp = (why) => {
    if (native) return;
    stop();
    // A session that ended meanwhile shows nothing again.
    if (receiver.transport?.state === 'closed') return;
    console.warn("[WebRTC] Showing the engine's own picture:", why?.message ?? why);
    show(nativeStream);
  };

  const configure = async (mimeType) => {
    const codec = DECODER_CODECS.get(mimeType?.toLowerCase());
    if (!codec) throw new Error(`no decoder here for ${mimeType}`);
    const config = { codec, optimizeForLatency: true };
    const { supported } = await VideoDecoder.isConfigSupported(config);
    if (!supported) throw new Error(`${codec} cannot be decoded here`);
    decoder = new VideoDecoder({
      output: (picture) => pictures.write(picture).catch(() => picture.close()),
      error: giveUp,
    });
    decoder.configure(config);
  };

  const take = async (frame) => {
    if (!decoder && !configuring && frame.key) configuring = configure(frame.mimeType ?? negotiatedMimeType(receiver)).catch(giveUp);
    if (configuring) await configuring;
    if (native || !decoder) return;
    const verdict = order.push(frame);
    if (verdict === 'damaged') giveUp('a frame arrived after a later one');
    if (verdict !== 'decode') return;
    try {
      decoder.decode(new EncodedVideoChunk({ type: frame.key ? 'key' : 'delta', timestamp: frame.timestamp, data: frame.data }));
    } catch (err) {
      giveUp(err);
    }
  };

  const transform = new TransformStream({
    async transform(encoded, controller) {
      if (native) {
        controller.enqueue(encoded);
        return;
      }
      // A copy: the engine gets the frame first, its picture and recovery never wait for ours.
      const frame = { key: encoded.type === 'key', timestamp: encoded.timestamp, mimeType: encoded.getMetadata?.().mimeType, data: encoded.data.slice(0) };
      controller.enqueue(encoded);
      await take(frame);
    },
  });
  readable
    .pipeThrough(transform)
    .pipeTo(writable)
    .catch((err) => {
      if (receiver.transport?.state !== 'closed') console.warn('[WebRTC] Received frames stopped:', err?.message ?? err);
    })
    .finally(stop);
  show(new MediaStream([generator]));
}
