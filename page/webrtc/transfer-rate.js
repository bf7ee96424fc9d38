// Speed and time left of a transfer, over the last few seconds so a pause shows soon.
const WINDOW_MS = 3000;

export function createRateMeter(now = () => performance.now()) {
  const samples = [];
  return {
    // Returns { bytesPerSecond, secondsLeft } after `done` of `total` bytes; null until measurable.
    update(done, total) {
      const t = now();
      samples.push({ t, done });
      while (samples.length > 2 && t - samples[1].t >= WINDOW_MS) samples.shift();
      const first = samples[0];
      const elapsed = (t - first.t) / 1000;
      if (elapsed <= 0) return { bytesPerSecond: null, secondsLeft: null };
      const bytesPerSecond = (done - first.done) / elapsed;
      const secondsLeft = bytesPerSecond > 0 ? Math.max(0, (total - done) / bytesPerSecond) : null;
      return { bytesPerSecond, secondsLeft };
    },
  };
}
