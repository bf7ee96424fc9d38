import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createDeliveryMeter, createDrainMeter, pace } from '../../page/webrtc/file-pacing.js';

const unknown = { busy: null, ranDry: null };

// Each note: [ms, bytes handed to the channel so far, its bufferedAmount]; 'restart' starts a new run.
const meterCases = [
  { name: 'nothing noted yet', notes: [], rate: unknown },
  { name: 'a busy queue drains 10 KB in 100 ms', notes: [[0, 20000, 20000], [100, 20000, 10000]], rate: { busy: 100000, ranDry: null } },
  {
    name: 'refills between notes count as sent, not drained',
    notes: [[0, 0, 0], [0, 8000, 8000], [50, 16000, 13000], [100, 16000, 5000]],
    // 3000 bytes left in the first 50 ms, 8000 in the next.
    rate: { busy: 110000, ranDry: null },
  },
  { name: 'a stretch shorter than 20 ms tells nothing', notes: [[0, 20000, 20000], [10, 20000, 15000]], rate: unknown },
  {
    name: 'a queue that ran dry gives only a floor',
    notes: [[0, 64000, 64000], [40, 64000, 0]],
    rate: { busy: null, ranDry: 1600000 },
  },
  {
    name: 'busy stretches and ones that ran dry are kept apart',
    notes: [[0, 1000, 1000], [50, 1000, 0], [50, 101000, 100000], [100, 101000, 50000]],
    rate: { busy: 1000000, ranDry: 20000 },
  },
  { name: 'an idle channel says nothing', notes: [[0, 0, 0], [5000, 0, 0]], rate: unknown },
  {
    name: 'the idle time before a new run is not counted',
    notes: [[0, 20000, 20000], [100, 20000, 10000], 'restart', [60000, 30000, 10000], [60100, 30000, 5000]],
    // Only the last second counts: 5000 bytes in 100 ms.
    rate: { busy: 50000, ranDry: null },
  },
  {
    name: 'a link that slowed down: what drained over a second ago leaves the rate',
    notes: [[0, 300000, 300000], [400, 300000, 200000], [1000, 300000, 140000], [1500, 300000, 90000]],
    rate: { busy: 100000, ranDry: null },
  },
];

for (const c of meterCases) {
  test(`drain meter: ${c.name}`, () => {
    let t = 0;
    const meter = createDrainMeter(() => t);
    for (const note of c.notes) {
      if (note === 'restart') {
        meter.restart();
        continue;
      }
      const [at, sent, buffered] = note;
      t = at;
      meter.note(sent, buffered);
    }
    const rate = meter.rate();
    for (const kind of ['busy', 'ranDry']) {
      if (c.rate[kind] === null) assert.equal(rate[kind], null, kind);
      else assert.ok(Math.abs(rate[kind] - c.rate[kind]) < 1e-6, `${kind} ${rate[kind]}`);
    }
  });
}

// Each note: [ms, bytes confirmed so far].
const deliveryCases = [
  { name: 'one confirmation', notes: [[0, 1000]], rate: null },
  { name: 'confirmations less than 200 ms apart', notes: [[0, 0], [100, 10000], [150, 15000]], rate: null },
  { name: 'steady confirmations', notes: [[0, 0], [100, 10000], [200, 20000], [300, 30000]], rate: 100000 },
  {
    name: 'a link that slowed down: the last two seconds count',
    notes: [[0, 0], [1000, 1000000], [3000, 1100000], [4000, 1150000]],
    rate: 50000,
  },
  {
    name: 'after an idle spell (the next file) only the new confirmations count',
    notes: [[0, 0], [1000, 50000000], [60000, 50100000], [60100, 55100000], [60300, 65100000]],
    rate: 50000000,
  },
  { name: 'one confirmation after an idle spell', notes: [[0, 0], [1000, 50000000], [60000, 50100000]], rate: null },
];

for (const c of deliveryCases) {
  test(`delivery meter: ${c.name}`, () => {
    let t = 0;
    const meter = createDeliveryMeter(() => t);
    for (const [at, confirmed] of c.notes) {
      t = at;
      meter.note(confirmed);
    }
    assert.equal(meter.rate(), c.rate);
  });
}

const HIGH_WATER = 4 * 1024 * 1024;
const MIB = 1024 * 1024;
const ACK_WINDOW = 16 * MIB;
const busy = (rate) => ({ busy: rate, ranDry: null });
const delivered = (rate) => ({ busy: null, ranDry: 50000000, delivered: rate });
const paceCases = [
  // Unknown rate: chunks of 16 KiB, two of them queued, a megabyte unconfirmed.
  { name: 'an unknown link', rates: unknown, max: 65536, expect: { chunkBytes: 16384, queueBytes: 32768, lowBytes: 16384, windowBytes: MIB } },
  // Slow links: chunks of about one packet; the queue holds 100 ms, at least two chunks.
  { name: 'a 10 KB/s link', rates: busy(10000), max: 65536, expect: { chunkBytes: 1024, queueBytes: 2048, lowBytes: 1024, windowBytes: MIB } },
  { name: 'a 50 KB/s link', rates: busy(50000), max: 65536, expect: { chunkBytes: 1024, queueBytes: 5000, lowBytes: 2500, windowBytes: MIB } },
  { name: 'a 1 MB/s link', rates: busy(1000000), max: 65536, expect: { chunkBytes: 19456, queueBytes: 100000, lowBytes: 50000, windowBytes: MIB } },
  { name: 'a 10 MB/s link', rates: busy(10000000), max: 65536, expect: { chunkBytes: 65536, queueBytes: 1000000, lowBytes: 500000, windowBytes: MIB } },
  // Fast links keep the full marks.
  { name: 'a 100 MB/s link', rates: busy(100000000), max: 65536, expect: { chunkBytes: 65536, queueBytes: HIGH_WATER, lowBytes: HIGH_WATER / 2, windowBytes: MIB } },
  // Never above what the connection allows in one message.
  { name: 'a 10 MB/s link with small messages', rates: busy(10000000), max: 16376, expect: { chunkBytes: 16376, queueBytes: 1000000, lowBytes: 500000, windowBytes: MIB } },
  // A queue that runs dry shows a slow sender as much as a slow link: chunks stay, the queue deepens.
  { name: 'a queue that ran dry at 1 MB/s', rates: { busy: null, ranDry: 1000000 }, max: 65536, expect: { chunkBytes: 16384, queueBytes: 100000, lowBytes: 50000, windowBytes: MIB } },
  { name: 'a queue that ran dry at 20 MB/s', rates: { busy: null, ranDry: 20000000 }, max: 65536, expect: { chunkBytes: 16384, queueBytes: 2000000, lowBytes: 1000000, windowBytes: MIB } },
  // The queue follows the faster of the two; the chunk the busy one.
  { name: 'a busy 1 MB/s with a 5 MB/s floor', rates: { busy: 1000000, ranDry: 5000000 }, max: 65536, expect: { chunkBytes: 19456, queueBytes: 500000, lowBytes: 250000, windowBytes: MIB } },
  // A stack that hides its queue (Chromium): the partner's confirmations set the chunk and the window.
  { name: 'confirmations at 50 KB/s', rates: delivered(50000), max: 65536, expect: { chunkBytes: 1024, queueBytes: HIGH_WATER, lowBytes: HIGH_WATER / 2, windowBytes: MIB } },
  { name: 'confirmations at 2 MB/s', rates: delivered(2000000), max: 65536, expect: { chunkBytes: 39936, queueBytes: HIGH_WATER, lowBytes: HIGH_WATER / 2, windowBytes: 4000000 } },
  { name: 'confirmations at 50 MB/s', rates: delivered(50000000), max: 65536, expect: { chunkBytes: 65536, queueBytes: HIGH_WATER, lowBytes: HIGH_WATER / 2, windowBytes: ACK_WINDOW } },
];

for (const c of paceCases) {
  test(`pace on ${c.name}, chunks up to ${c.max}`, () => {
    assert.deepEqual(pace(c.rates, { maxChunkBytes: c.max, highWater: HIGH_WATER, maxWindowBytes: ACK_WINDOW }), c.expect);
  });
}
