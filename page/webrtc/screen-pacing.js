// The host sends its screen at the full rate only while it changes. Encoding an unchanged 1080p
// screen 60 times a second costs a third of a core without a GPU. In the desktop app the display
// server says when the screen changes (changed()); in a browser the changes are judged from the
// encoder's output: a still desktop still goes out a couple of frames a second, so a change shows,
// and new content in those frames or input from the operator brings the full rate back at once.
export const PACING = Object.freeze({
  pollMs: 250,
  // How long the picture must stay unchanged, with no input, before the rate drops.
  stillAfterMs: 1500,
  stillFps: 2,
  fullFps: 60,
  // A costly frame at the still rate is checked at this rate for this long before the full rate
  // comes back: the encoder now and then spends several times the usual on one frame of a still
  // picture (every ~5 s at 1080p), while a screen in use makes the next frames cost as much.
  probeFps: 15,
  probeMs: 200,
  // The encoder refreshes a share of the picture in every frame, so even an unchanged frame
  // costs bytes in proportion to its area, and more at a low rate (measured at 1920x1080: ~180
  // bytes per megapixel at 60 FPS, ~600 at 2 FPS; a 300x300 area that changes: 1200 and more).
  // Above these, averaged over one poll's frames, the picture changed.
  stillBytesPerMegapixel: { full: 320, low: 1000 },
  // Where changes are reported: the full rate lasts this long after the last one, long enough
  // for the encoder to sharpen the still picture; then nothing is sent until the next change.
  // Rate 0 takes the track off the sender: nothing is encoded, and the next change goes out with
  // the capture's next frame. The capture itself keeps running (a new one would start in ~30 ms,
  // but the engine leaves an X connection behind for every capture it starts).
  changes: { stillAfterMs: 500, stillFps: 0 },
});

export const MODES = Object.freeze({ FULL: 'full', PROBE: 'probe', STILL: 'still' });

// One poll's verdict. `state` is what the previous poll left ({ last, quietSince, probeFrom });
// `sample` is the sender's cumulative count ({ at, framesEncoded, bytesSent, width, height });
// `lastInputAt` the time of the operator's latest input; `mode` the rate in force (MODES).
// Returns the next state and the mode to put in force.
export function nextPacing(state, sample, lastInputAt, mode, settings = PACING) {
  const last = state.last;
  // A probe is judged on all of its frames, so a poll that falls inside it does not split them.
  const from = mode === MODES.PROBE && state.probeFrom ? state.probeFrom : last;
  const frames = from ? sample.framesEncoded - from.framesEncoded : 0;
  const bytes = from ? sample.bytesSent - from.bytesSent : 0;
  // No earlier sample, or counts that went back (a new encoder): nothing is known to be still.
  const unknown = !from || frames < 0 || bytes < 0;
  const megapixels = ((sample.width || 1920) * (sample.height || 1080)) / 1e6;
  const limit = settings.stillBytesPerMegapixel[mode === MODES.FULL ? 'full' : 'low'] * megapixels;
  const over = frames > 0 && bytes / frames > limit;
  const inputAt = lastInputAt ?? -Infinity;

  let changed = unknown || (mode === MODES.FULL && over);
  let probeFrom = null;
  let probing = false;
  if (!unknown && mode === MODES.STILL && over) {
    probing = true;
    probeFrom = sample;
  } else if (!unknown && mode === MODES.PROBE) {
    // A probe that saw no frame yet knows nothing: it goes on.
    const done = sample.at - from.at >= settings.probeMs && frames > 0;
    if (done && over) changed = true;
    else if (!done) {
      probing = true;
      probeFrom = from;
    }
  }
  const quietSince = Math.max(changed ? sample.at : state.quietSince, inputAt);
  const still = sample.at - quietSince >= settings.stillAfterMs;
  let next = MODES.FULL;
  if (still) next = probing ? MODES.PROBE : MODES.STILL;
  return { state: { last: sample, quietSince, probeFrom }, mode: next };
}

// The rate where the screen's changes are reported: full until neither a change nor input came
// for a while.
export function pacingByChanges(now, lastChangeAt, lastInputAt, settings = PACING) {
  const quietSince = Math.max(lastChangeAt ?? -Infinity, lastInputAt ?? -Infinity);
  return now - quietSince >= settings.changes.stillAfterMs ? MODES.STILL : MODES.FULL;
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

// Senders whose screen track is taken off while nothing changes, and the track to put back.
const heldTracks = new WeakMap();
// The screen track each sender is to send, held back or not: a rate change that overlaps a
// switch of screens must neither hide the sender from the switch nor bring the old screen's
// (stopped) track back.
const screenTracks = new WeakMap();

// The host's video sender, also while its track is held back or being put back.
export function videoSender(pc) {
  return (
    (pc.getSenders?.() ?? []).find(
      (sender) => sender.track?.kind === 'video' || heldTracks.has(sender) || screenTracks.has(sender),
    ) ?? null
  );
}

// Another screen's track for the sender, whether or not the last one was held back.
export async function replaceScreenTrack(sender, track) {
  heldTracks.delete(sender);
  screenTracks.set(sender, track);
  await sender.replaceTrack(track);
}

// The frame rate the sender encodes at and the capture delivers; 0 sends nothing.
export async function setSendRate(sender, fps) {
  if (fps === 0) {
    if (!heldTracks.has(sender) && sender.track) {
      if (!screenTracks.has(sender)) screenTracks.set(sender, sender.track);
      heldTracks.set(sender, screenTracks.get(sender));
      await sender.replaceTrack(null);
      // Screens were switched meanwhile: the new one is what comes back.
      if (!heldTracks.has(sender) && screenTracks.has(sender)) heldTracks.set(sender, screenTracks.get(sender));
    }
    return;
  }
  const held = heldTracks.get(sender);
  if (held) {
    heldTracks.delete(sender);
    await sender.replaceTrack(screenTracks.get(sender) ?? held);
  }
  const parameters = sender.getParameters();
  if (!parameters.encodings?.length) return;
  for (const encoding of parameters.encodings) encoding.maxFramerate = fps;
  const track = sender.track;
  await Promise.all([
    sender.setParameters(parameters),
    track?.applyConstraints?.({ ...track.getConstraints(), frameRate: { ideal: fps, max: fps } }),
  ]);
}

// Watches the host's video sender and sets its rate. wake() and changed() are cheap: they are
// called for every input event of the operator's and every reported screen change.
export class ScreenPacer {
  constructor(
    pc,
    {
      settings = PACING,
      now = () => Date.now(),
      setRate = setSendRate,
      sample = sampleSender,
      screenChanges = false,
    } = {},
  ) {
    this.pc = pc;
    this.settings = settings;
    this.now = now;
    this.setRate = setRate;
    this.sample = sample;
    this.screenChanges = screenChanges;
    this.lastChangeAt = now();
    this.state = { last: null, quietSince: now(), probeFrom: null };
    this.lastInputAt = null;
    this.mode = MODES.FULL;
    this.timer = null;
    this.probeTimer = null;
    this.polling = null;
    this.applying = null;
  }

  get still() {
    return this.mode !== MODES.FULL;
  }

  start() {
    if (this.timer) return;
    this.timer = setInterval(() => this.pollLogged(), this.settings.pollMs);
  }

  stop() {
    clearInterval(this.timer);
    clearTimeout(this.probeTimer);
    this.timer = null;
    this.probeTimer = null;
  }

  pollLogged() {
    return this.poll().catch((err) => console.warn('[WebRTC] Screen pacing poll failed:', err));
  }

  wake() {
    this.lastInputAt = this.now();
    if (this.mode !== MODES.FULL) this.apply(MODES.FULL);
  }

  // From now on the rate follows reported changes, not the encoder's output.
  useScreenChanges() {
    this.screenChanges = true;
    this.lastChangeAt = this.now();
  }

  changed() {
    this.screenChanges = true;
    this.lastChangeAt = this.now();
    if (this.mode !== MODES.FULL) this.apply(MODES.FULL);
  }

  // Another display's track: its counts start over, and it starts at the full rate.
  restart() {
    this.state = { last: null, quietSince: this.now(), probeFrom: null };
    this.apply(MODES.FULL);
  }

  // Overlapping polls would read the same counts twice; a poll asked for meanwhile is dropped.
  poll() {
    if (!this.polling) this.polling = this.pollOnce().finally(() => (this.polling = null));
    return this.polling;
  }

  async pollOnce() {
    if (this.screenChanges) {
      const mode = pacingByChanges(this.now(), this.lastChangeAt, this.lastInputAt, this.settings);
      if (mode !== this.mode) this.apply(mode);
      return;
    }
    const sender = videoSender(this.pc);
    if (!sender) return;
    const sample = await this.sample(sender, this.now());
    if (!sample) return;
    const { state, mode } = nextPacing(this.state, sample, this.lastInputAt, this.mode, this.settings);
    this.state = state;
    if (mode === this.mode) return;
    const probing = mode === MODES.PROBE;
    this.apply(mode);
    // The probe is judged as soon as it has run, not at the next regular poll.
    if (probing && this.timer) {
      clearTimeout(this.probeTimer);
      // A few ms over, so the timer's clock and Date.now() agree that the probe has run.
      this.probeTimer = setTimeout(() => {
        this.probeTimer = null;
        this.pollLogged();
      }, this.settings.probeMs + 5);
    }
  }

  // Changes of rate run one at a time; a change asked for meanwhile follows the running one.
  apply(mode) {
    this.mode = mode;
    const stillFps = this.screenChanges ? this.settings.changes.stillFps : this.settings.stillFps;
    const fps = { [MODES.FULL]: this.settings.fullFps, [MODES.PROBE]: this.settings.probeFps, [MODES.STILL]: stillFps }[mode];
    const run = async () => {
      const sender = videoSender(this.pc);
      if (!sender) return;
      try {
        await this.setRate(sender, fps);
      } catch (err) {
        console.warn('[WebRTC] Screen frame rate not changed:', err);
      }
    };
    this.applying = (this.applying ?? Promise.resolve()).then(() => (this.mode === mode ? run() : undefined));
    return this.applying;
  }
}
