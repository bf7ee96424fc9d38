// A browser host has no display server to say when its screen changes. A few times a second a
// small copy of the captured picture is compared with the last one: any pixel that differs is a
// change, so a box of a few dozen pixels or one typed character counts as much as a whole
// screen. Identical screens give identical copies, so nothing is mistaken for a change.
export const SAMPLING = Object.freeze({ fps: 4, width: 480 });

// Whether two copies of the picture differ anywhere.
export function picturesDiffer(a, b) {
  if (!a || !b || a.length !== b.length) return true;
  const x = new Uint32Array(a.buffer, a.byteOffset, a.length >> 2);
  const y = new Uint32Array(b.buffer, b.byteOffset, b.length >> 2);
  for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return true;
  return false;
}

// Watches a clone of the screen track (its own low rate, the sender's track untouched) and calls
// onChange for every sample that differs from the one before. Returns null where the engine
// cannot hand frames to the page (then the encoder's output is all there is to go by).
export function startScreenSampler(track, onChange, settings = SAMPLING) {
  const Processor = globalThis.MediaStreamTrackProcessor;
  const Canvas = globalThis.OffscreenCanvas;
  if (typeof Processor !== 'function' || typeof Canvas !== 'function' || !track?.clone) return null;
  const copy = track.clone();
  copy.applyConstraints?.({ frameRate: { max: settings.fps } })?.catch?.((err) => console.warn('[WebRTC] Screen sample rate not set:', err));
  const reader = new Processor({ track: copy }).readable.getReader();
  let canvas = null;
  let context = null;
  let last = null;
  let running = true;
  let lastAt = 0;
  (async () => {
    while (running) {
      const { value: frame, done } = await reader.read();
      if (done) break;
      try {
        const now = performance.now();
        // A track that ignores the rate constraint is thinned here.
        if (now - lastAt < 1000 / settings.fps - 5) continue;
        lastAt = now;
        const width = settings.width;
        const height = Math.max(1, Math.round((frame.displayHeight * width) / Math.max(1, frame.displayWidth)));
        if (!canvas || canvas.height !== height) {
          canvas = new Canvas(width, height);
          context = canvas.getContext('2d', { willReadFrequently: true });
          last = null;
        }
        context.drawImage(frame, 0, 0, width, height);
        const pixels = context.getImageData(0, 0, width, height).data;
        if (last && picturesDiffer(last, pixels)) onChange();
        last = pixels;
      } finally {
        frame.close();
      }
    }
  })().catch((err) => {
    if (running) console.warn('[WebRTC] Screen sampling stopped:', err);
  });
  return {
    stop() {
      running = false;
      reader.cancel().catch(() => {});
      copy.stop();
    },
  };
}
