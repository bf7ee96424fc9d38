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

// The header extensions that number the frames and name what each depends on; a sender that
// knows them lets the page put frames in order itself.
const FRAME_NUMBERING = /dependency-descriptor|generic-frame-descriptor/;

export function askForFrameNumbers(transceiver) {
  if (typeof transceiver?.setHeaderExtensionsToNegotiate !== 'function') return;
  try {
    const extensions = transceiver.getHeaderExtensionsToNegotiate();
    transceiver.setHeaderExtensionsToNegotiate(
      extensions.map((e) => (FRAME_NUMBERING.test(e.uri) && e.direction === 'stopped' ? { ...e, direction: 'recvonly' } : e)),
    );
  } catch (err) {
    console.warn('[WebRTC] Frame numbers not asked for:', err);
  }
}

// With the option above every receiver must have its frames taken and handed on, or none flow.
export function passFramesOn(receiver) {
  const { readable, writable } = receiver.createEncodedStreams();
  readable.pipeTo(writable).catch((err) => console.warn('[WebRTC] Received frames stopped:', err));
}

// Frames that may wait for a missing one (a retransmission under loss). Past that the page
// cannot tell a frame lost for good (the engine's receiver then asks for a key frame) from one
// that is only late (the engine's receiver waits longer and goes on without one), so it hands the
// picture back to the engine rather than wait for a key frame that may never come.
const MAX_WAITING = 60;
// Frame numbers kept to recognise a frame handed on twice and to check references.
const KEPT_NUMBERS = 256;

// Which frames go to the decoder, and in which order. A key frame starts afresh. With frame
// numbers (the sender knows the header extensions asked for above), a frame is decoded once all
// it depends on was, a frame handed on twice once, and a late one in its place; one missing for
// too long is damage. Without them only
// the RTP timestamp is known: the same one again is skipped, an older one arrived late, so what
// was decoded since was built on a missing frame and the page's picture can no longer be trusted.
export function createFrameOrder() {
  let started = false;
  let lastTimestamp = null;
  let decoded = new Set();
  // Numbers from the last key frame up to `forgotten` were decoded and are no longer kept: a frame
  // may depend on one of them (a reference kept for long, such as the key frame itself).
  let keyId = 0;
  let forgotten = 0;
  let waiting = [];

  const isDecoded = (id) => decoded.has(id) || (id >= keyId && id < forgotten);
  const ready = (frame) => frame.key || frame.dependencies.every(isDecoded);
  const take = (frame) => {
    decoded.add(frame.id);
    for (const id of decoded) {
      if (decoded.size <= KEPT_NUMBERS) break;
      decoded.delete(id);
      forgotten = Math.max(forgotten, id + 1);
    }
    return frame;
  };

  const byTimestamp = (frame) => {
    if (lastTimestamp === null && !frame.key) return { verdict: 'skip', frames: [] };
    if (lastTimestamp !== null) {
      const ahead = (frame.timestamp - lastTimestamp) >>> 0;
      if (ahead === 0) return { verdict: 'skip', frames: [] };
      if (ahead >= 0x80000000 && !frame.key) return { verdict: 'damaged', frames: [] };
    }
    lastTimestamp = frame.timestamp >>> 0;
    return { verdict: 'decode', frames: [frame] };
  };

  const byNumber = (frame) => {
    if (isDecoded(frame.id) || waiting.some((w) => w.id === frame.id)) return { verdict: 'skip', frames: [] };
    if (frame.key) {
      started = true;
      decoded = new Set();
      keyId = forgotten = frame.id;
      waiting = waiting.filter((w) => w.id > frame.id);
    } else if (!started) {
      return { verdict: 'skip', frames: [] };
    }
    waiting.push(frame);
    waiting.sort((a, b) => a.id - b.id);
    const frames = [];
    for (let i = waiting.findIndex(ready); i >= 0; i = waiting.findIndex(ready)) frames.push(take(waiting.splice(i, 1)[0]));
    if (waiting.length > MAX_WAITING) {
      waiting = [];
      started = false;
      return { verdict: 'damaged', frames };
    }
    return { verdict: frames.length ? 'decode' : 'wait', frames };
  };

  return {
    // frame: { key, timestamp, id?, dependencies? }. Returns { verdict, frames }: 'decode' with
    // the frames to decode now, oldest first; 'wait', 'skip' or 'damaged' with none.
    push(frame) {
      return typeof frame.id === 'number' ? byNumber(frame) : byTimestamp(frame);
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
// first doubt on (no decoder for the codec, a decoder error, an unnumbered frame out of order, a
// numbered one missing too long) it calls show(nativeStream) and only hands frames on.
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
    const { verdict, frames } = order.push(frame);
    if (verdict === 'damaged') giveUp('a frame is missing or arrived after a later one');
    try {
      for (const ready of frames) {
        decoder.decode(new EncodedVideoChunk({ type: ready.key ? 'key' : 'delta', timestamp: ready.timestamp, data: ready.data }));
      }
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
      const meta = encoded.getMetadata?.() ?? {};
      const frame = {
        key: encoded.type === 'key',
        timestamp: meta.rtpTimestamp ?? encoded.timestamp,
        id: meta.frameId,
        dependencies: meta.dependencies ?? [],
        mimeType: meta.mimeType,
        data: encoded.data.slice(0),
      };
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
