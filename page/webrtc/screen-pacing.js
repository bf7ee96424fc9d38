// The host sends its screen at the full rate only while it changes. A still desktop still goes
// out a couple of frames a second, so a change shows; new content in those frames or input from
// the operator brings the full rate back at once. Encoding an unchanged 1080p screen 60 times a
// second costs a third of a core without a GPU.
export const PACING = Object.freeze({
  pollMs: 250,
  // How long the picture must stay unchanged, with no input, before the rate drops.
  stillAfterMs: 1500,
  stillFps: 2,
  fullFps: 60,
  // The encoder refreshes a share of the picture in every frame, so even an unchanged frame
  // costs bytes in proportion to its area, and more at a low rate (measured at 1920x1080: ~180
  // bytes per megapixel at 60 FPS, ~600 at 2 FPS; a 300x300 area that changes: 1200 and more).
  // Above these, averaged over one poll's frames, the picture changed.
  stillBytesPerMegapixel: { full: 320, low: 1000 },
});

// One poll's verdict. `state` is what the previous poll left ({ last, quietSince, overLimit }); `sample` is
// the sender's cumulative count ({ at, framesEncoded, bytesSent, width, height }); `lastInputAt`
// the time of the operator's latest input; `slowed` whether the still rate is in force. Returns
// the next state and whether the picture counts as still.
export function nextPacing(state, sample, lastInputAt, slowed, settings = PACING) {
  const last = state.last;
  const frames = last ? sample.framesEncoded - last.framesEncoded : 0;
  const bytes = last ? sample.bytesSent - last.bytesSent : 0;
  // No earlier sample, or counts that went back (a new encoder): nothing is known to be still.
  const unknown = !last || frames < 0 || bytes < 0;
  const megapixels = ((sample.width || 1920) * (sample.height || 1080)) / 1e6;
  const limit = settings.stillBytesPerMegapixel[slowed ? 'low' : 'full'] * megapixels;
  const over = frames > 0 && bytes / frames > limit;
  // At the low rate one costly frame alone is no change: the encoder now and then spends several
  // times the usual on one frame of a still picture (every ~5 s at 1080p), and taking that for
  // new content brought the full rate back for seconds each time. A screen in use makes the next
  // frame cost as much.
  const changed = unknown || (over && (!slowed || state.overLimit === true));
  const quietSince = Math.max(changed ? sample.at : state.quietSince, lastInputAt ?? -Infinity);
  return {
    state: { last: sample, quietSince, overLimit: frames > 0 ? over : state.overLimit },
    still: sample.at - quietSince >= settings.stillAfterMs,
  };
}

// The video sender's cumulative encoder counts, or null when the statistics cannot be read.
export async function sampleSender(sender, now = Date.now()) {
  const report = await sender.getStats();
  for (const stat of report.values()) {
    if (stat.type === 'outbound-rtp' && stat.kind === 'video' && stat.framesEncoded !== undefined) {
      return {
        at: now,
        framesEncoded: stat.framesEncoded,
        bytesSent: stat.bytesSent ?? 0,
        width: stat.frameWidth,
        height: stat.frameHeight,
      };
    }
  }
  return null;
}

// The frame rate the sender encodes at and the capture delivers.
export async function setSendRate(sender, fps) {
  const parameters = sender.getParameters();
  if (!parameters.encodings?.length) return;
  for (const encoding of parameters.encodings) encoding.maxFramerate = fps;
  const track = sender.track;
  await Promise.all([
    sender.setParameters(parameters),
    track?.applyConstraints?.({ ...track.getConstraints(), frameRate: { ideal: fps, max: fps } }),
  ]);
}

function videoSender(pc) {
  return (pc.getSenders?.() ?? []).find((sender) => sender.track?.kind === 'video') ?? null;
}

// Watches the host's video sender and sets its rate. wake() is cheap: it is called for every
// input event the operator sends.
export class ScreenPacer {
  constructor(pc, { settings = PACING, now = () => Date.now(), setRate = setSendRate, sample = sampleSender } = {}) {
    this.pc = pc;
    this.settings = settings;
    this.now = now;
    this.setRate = setRate;
    this.sample = sample;
    this.state = { last: null, quietSince: now() };
    this.lastInputAt = null;
    this.still = false;
    this.timer = null;
    this.applying = null;
  }

  start() {
    if (this.timer) return;
    this.timer = setInterval(() => {
      this.poll().catch((err) => console.warn('[WebRTC] Screen pacing poll failed:', err));
    }, this.settings.pollMs);
  }

  stop() {
    clearInterval(this.timer);
    this.timer = null;
  }

  wake() {
    this.lastInputAt = this.now();
    if (this.still) this.apply(false);
  }

  // Another display's track: its counts start over, and it starts at the full rate.
  restart() {
    this.state = { last: null, quietSince: this.now() };
    this.apply(false);
  }

  async poll() {
    const sender = videoSender(this.pc);
    if (!sender) return;
    const sample = await this.sample(sender, this.now());
    if (!sample) return;
    const { state, still } = nextPacing(this.state, sample, this.lastInputAt, this.still, this.settings);
    this.state = state;
    if (still !== this.still) this.apply(still);
  }

  // Changes of rate run one at a time; a change asked for meanwhile follows the running one.
  apply(still) {
    this.still = still;
    const run = async () => {
      const sender = videoSender(this.pc);
      if (!sender) return;
      try {
        await this.setRate(sender, still ? this.settings.stillFps : this.settings.fullFps);
      } catch (err) {
        console.warn('[WebRTC] Screen frame rate not changed:', err);
      }
    };
    this.applying = (this.applying ?? Promise.resolve()).then(() => (this.still === still ? run() : undefined));
    return this.applying;
  }
}
