// How much of a file the sender keeps queued on its channel, and in what pieces. Every data
// channel of a session shares one SCTP association, which sends a whole message before it turns
// to another stream; a key press therefore waits for the file chunk being sent and, where the
// stack sends in queue order, for everything queued before it. So the file channel holds about
// QUEUE_MS of data at the rate it is seen to drain, in chunks of about CHUNK_MS: on a slow link a
// key waits tens of milliseconds instead of seconds, and a fast link still gets the full marks.
// A browser that hands a channel's data to its SCTP stack at once keeps bufferedAmount near zero,
// which says nothing of the link; there the rate comes from the receiver's confirmations, and what
// may go unconfirmed is about WINDOW_MS of data at that rate, so that chunks sized before the rate
// was known do not fill the stack for long.

export const QUEUE_MS = 100;
export const CHUNK_MS = 20;
export const WINDOW_MS = 2000;
// Chunks and the unconfirmed bytes until the rate is known. A receiver confirms at least every
// megabyte, so less would stall an earlier one.
export const START_CHUNK_BYTES = 16 * 1024;
export const START_WINDOW_BYTES = 1024 * 1024;
// About one packet: smaller chunks would only add messages.
export const MIN_CHUNK_BYTES = 1024;
// The queue holds at least two chunks, and only that until the rate is known: enough to measure
// the rate with, little for a key to wait behind on a slow link.
const START_CHUNKS = 2;
// The rate counts what drained in the last second, once that covers this long.
const RATE_WINDOW_MS = 1000;
const MIN_STRETCH_MS = 20;
// Confirmations come at least every 100 ms while a file moves (file-receiver.js).
const DELIVERY_WINDOW_MS = 2000;
const MIN_DELIVERY_SPAN_MS = 200;

// Measures how fast a channel takes data. note() is called before each send decision with the
// bytes handed to the channel so far and its bufferedAmount. Between two notes nothing is added,
// so a queue that still holds data at the second note held data all along: that stretch drained
// at the link's pace. A stretch that ended empty drained no faster than the link: it gives a
// floor, which is what a link faster than the sender's refills shows.
export function createDrainMeter(now = () => performance.now()) {
  let last = null;
  const stretches = [];
  return {
    // A new run of sends: the idle time since the last note says nothing about the link.
    restart() {
      last = null;
    },
    note(sentBytes, bufferedAmount) {
      const t = now();
      const drainedSoFar = sentBytes - bufferedAmount;
      if (last && t > last.t) {
        const queuedAtStart = last.queued + (sentBytes - last.sentBytes);
        if (queuedAtStart > 0) {
          const bytes = Math.max(0, drainedSoFar - last.drainedSoFar);
          stretches.push({ t, ms: t - last.t, bytes, busy: bufferedAmount > 0 });
          while (stretches.length > 1 && t - stretches[0].t > RATE_WINDOW_MS) stretches.shift();
        }
      }
      last = { t, sentBytes, queued: bufferedAmount, drainedSoFar };
    },
    // Bytes per second: `busy` while the link set the pace, `ranDry` the floor from stretches that
    // ended empty; each null until its stretches cover long enough to tell.
    rate() {
      const sum = { busy: { ms: 0, bytes: 0 }, ranDry: { ms: 0, bytes: 0 } };
      for (const s of stretches) {
        const into = s.busy ? sum.busy : sum.ranDry;
        into.ms += s.ms;
        into.bytes += s.bytes;
      }
      const perSecond = ({ ms, bytes }) => (ms >= MIN_STRETCH_MS ? (bytes * 1000) / ms : null);
      return { busy: perSecond(sum.busy), ranDry: perSecond(sum.ranDry) };
    },
  };
}

// Measures how fast the partner confirms file bytes: note() takes the running total confirmed.
export function createDeliveryMeter(now = () => performance.now()) {
  const samples = [];
  return {
    note(confirmedBytes) {
      const t = now();
      // A gap this long was an idle spell (between files) or a stall: what came before it would
      // make the next file start slow.
      if (samples.length > 0 && t - samples.at(-1).t > DELIVERY_WINDOW_MS) samples.length = 0;
      samples.push({ t, confirmedBytes });
      while (samples.length > 2 && t - samples[1].t >= DELIVERY_WINDOW_MS) samples.shift();
    },
    // Bytes per second over the last few seconds, or null until two confirmations lie far enough apart.
    rate() {
      if (samples.length < 2) return null;
      const first = samples[0];
      const last = samples.at(-1);
      const ms = last.t - first.t;
      return ms >= MIN_DELIVERY_SPAN_MS ? ((last.confirmedBytes - first.confirmedBytes) * 1000) / ms : null;
    },
  };
}

// The chunk size, the queue marks and the unconfirmed window for the rates the meters give:
// `busy` and `ranDry` from the drain meter, `delivered` from the delivery meter (null where
// unknown). Chunks shrink only on a link seen to be the bottleneck (busy, else delivered): a queue
// that runs dry may only show a slow sender. The queue follows the faster of busy and ranDry.
// maxChunkBytes is what the connection and the format allow, highWater caps the queue and
// maxWindowBytes the unconfirmed bytes. The sender refills below queueBytes and, above it, waits
// until the queue is down to lowBytes; it stops while windowBytes are unconfirmed.
export function pace({ busy, ranDry, delivered = null }, { maxChunkBytes, highWater, maxWindowBytes = Infinity }) {
  let chunkBytes = Math.min(maxChunkBytes, START_CHUNK_BYTES);
  const linkRate = busy ?? delivered;
  if (linkRate !== null) {
    const chunkForRate = Math.floor((linkRate * CHUNK_MS) / 1000 / 1024) * 1024;
    chunkBytes = Math.min(maxChunkBytes, Math.max(MIN_CHUNK_BYTES, chunkForRate));
  }
  let queueBytes = START_CHUNKS * chunkBytes;
  if (busy !== null || ranDry !== null) {
    const rate = Math.max(busy ?? 0, ranDry ?? 0);
    queueBytes = Math.max(queueBytes, Math.round((rate * QUEUE_MS) / 1000));
  }
  queueBytes = Math.min(highWater, queueBytes);
  let windowBytes = START_WINDOW_BYTES;
  if (delivered !== null) windowBytes = Math.max(windowBytes, Math.round((delivered * WINDOW_MS) / 1000));
  windowBytes = Math.min(maxWindowBytes, windowBytes);
  return { chunkBytes, queueBytes, lowBytes: Math.floor(queueBytes / 2), windowBytes };
}
