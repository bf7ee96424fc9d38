// Transport benchmark: two Chromium pages in session through the real skarvo-server on
// loopback. Prints, for each direction, file throughput on the reliable channel (100 MB through
// sendFile) beside a tuned raw data channel of the same peer pair, and control-channel latency.
//
//   SKARVO_BUILD_DIR=build node bench/transport/transport_bench.js [--mb 100] [--events 2000]
//       [--chunks 16,64,256]   sendFile's binary chunk sizes to try, in KiB (default: the page's own)
//       [--reads 1,4]          sizes of sendFile's reads from the file to try, in MiB (default: the page's own)
//       [--repeat N]           raw and file runs alternate N times per row; the median ratio is printed
//       [--source disk|memory] sendFile's file: picked from disk as a user does (default), or made
//                              in the page from bytes in memory (the browser still copies it into
//                              its blob store while the transfer runs)
//                              or, to tell the file's cost from the channel's, bytes that never
//                              enter the browser's blob store (`js`)
//       [--sink disk|stream|memory|discard]  where the receiver puts the file: its private file
//                              system (default, as in browsers that have one; `stream` writes
//                              it as browsers without synchronous access handles do), Blob
//                              parts, or nowhere
//       [--shared]             both pages in private contexts of one browser on every core,
//                              instead of a browser per peer with a profile on disk, each
//                              pinned to a core of its own like two machines (the default where
//                              there are two cores or more)
import fs from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';

import { startStaticServer, launchBrowser, launchWithProfile, openPeer } from '../../tests/e2e/transport/harness.js';
import { startServer } from '../../tests/e2e/support/server.js';
import { sourceDir } from '../../tests/e2e/support/paths.js';
import { machineOf, onCoresScript } from '../lib/cpu-machine.mjs';

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const MB = arg('mb', 100);
const EVENTS = arg('events', 2000);
const REPEAT = arg('repeat', 1);
const sourceArg = process.argv.indexOf('--source');
const SOURCE = sourceArg > 0 ? process.argv[sourceArg + 1] : 'disk';
if (!['disk', 'memory', 'js'].includes(SOURCE)) throw new Error(`--source is disk, memory or js, not ${SOURCE}`);
const sinkArg = process.argv.indexOf('--sink');
const SINK = sinkArg > 0 ? process.argv[sinkArg + 1] : 'disk';
if (!['disk', 'stream', 'memory', 'discard'].includes(SINK)) throw new Error(`--sink is disk, stream, memory or discard, not ${SINK}`);
const BYTES = MB * 1024 * 1024;
const chunksArg = process.argv.indexOf('--chunks');
const CHUNK_KIB = chunksArg > 0 ? process.argv[chunksArg + 1].split(',').map(Number) : [null];
const readsArg = process.argv.indexOf('--reads');
const READ_MIB = readsArg > 0 ? process.argv[readsArg + 1].split(',').map(Number) : [null];

const statics = await startStaticServer({
  '/page/': path.join(sourceDir, 'page'),
  '/fixture/': path.join(sourceDir, 'tests/e2e/transport/fixture'),
});
const server = await startServer({ args: ['--allowed-origin', statics.origin] });
const peers = [];
const scratch = await fs.mkdtemp(path.join(os.tmpdir(), 'skarvo-transport-bench-'));
const PINNED = !process.argv.includes('--shared') && os.cpus().length >= 2;
// A browser with a profile of its own, on one core that every process it starts stays on and
// that is all it sees online, as on a machine of its own.
function pinnedBrowser(cpu) {
  const wrapper = onCoresScript(String(cpu), process.env.SKARVO_CHROMIUM || '/usr/bin/chromium', path.join(scratch, `chromium-cpu${cpu}.sh`));
  return launchWithProfile(path.join(scratch, `profile-cpu${cpu}`), { executablePath: wrapper });
}
const browsers = PINNED ? [await pinnedBrowser(0), await pinnedBrowser(1)] : [await launchBrowser()];
const browserFor = { host: browsers[0], operator: browsers.at(-1) };
const benchFile = path.join(scratch, 'bench.bin');
if (SOURCE === 'disk') {
  const content = Buffer.alloc(BYTES);
  for (let i = 0; i < BYTES; i += 4096) content[i] = i & 0xff;
  await fs.writeFile(benchFile, content);
}

async function peer(label, options) {
  const p = await openPeer(browserFor[label], `${statics.origin}/fixture/peer.html`, label);
  peers.push(p);
  await p.page.evaluate((o) => window.peer.start(o), { signalingUrl: server.wsUrl, ...options });
  await p.page.waitForFunction(() => window.peer.log.registered.length > 0, null, { timeout: 20000 });
  p.id = await p.page.evaluate(() => window.peer.log.registered[0]);
  return p;
}

try {
  const withoutPrivateFiles = SINK === 'memory';
  const host = await peer('host', { password: 'abc234', answer: 'stream', withoutPrivateFiles });
  const op = await peer('operator', { password: 'zzz999', withoutPrivateFiles });
  await op.page.evaluate(([id]) => window.peer.dial(id, 'abc234'), [host.id]);
  await op.page.waitForFunction(() => window.peer.log.started.length === 1 && window.peer.channelsOpen(), null, { timeout: 30000 });
  await host.page.waitForFunction(() => window.peer.channelsOpen(), null, { timeout: 30000 });

  // --- Raw channel: a negotiated binary channel on the same peer connections, 64 KiB messages,
  // refilled by the same two marks as sendFile uses.
  const rawChannelSetup = () => {
    const pc = window.peer.rtc.peerConnection;
    const channel = pc.createDataChannel('bench-raw', { negotiated: true, id: 900, ordered: true });
    channel.binaryType = 'arraybuffer';
    window.benchRaw = { channel, received: 0, expected: Infinity, doneAt: null };
    channel.onmessage = (e) => {
      window.benchRaw.received += e.data.byteLength;
      if (window.benchRaw.received >= window.benchRaw.expected) window.benchRaw.doneAt = performance.timeOrigin + performance.now();
    };
    return new Promise((resolve) => {
      if (channel.readyState === 'open') resolve();
      else channel.onopen = () => resolve();
    });
  };
  await Promise.all([op.page.evaluate(rawChannelSetup), host.page.evaluate(rawChannelSetup)]);
  // sendFile's full marks before it paced itself to the link (4 MiB, refilled at 1 MiB): the raw
  // figure stays comparable with earlier runs.
  const { high, low } = await op.page.evaluate(async () => {
    const { HIGH_WATER } = await import('/page/webrtc/file-transfer.js');
    return { high: HIGH_WATER, low: HIGH_WATER / 4 };
  });

  async function rawRun(from, to) {
    await to.page.evaluate((bytes) => {
      Object.assign(window.benchRaw, { received: 0, expected: bytes, doneAt: null });
    }, BYTES);
    const start = await from.page.evaluate(
      async ([bytes, highMark, lowMark]) => {
        const { channel } = window.benchRaw;
        channel.bufferedAmountLowThreshold = lowMark;
        const block = new Uint8Array(65536);
        const t0 = performance.timeOrigin + performance.now();
        for (let sent = 0; sent < bytes; sent += block.length) {
          if (channel.bufferedAmount > highMark) {
            await new Promise((resolve) => channel.addEventListener('bufferedamountlow', resolve, { once: true }));
          }
          channel.send(block);
        }
        return t0;
      },
      [BYTES, high, low],
    );
    await to.page.waitForFunction(() => window.benchRaw.doneAt, null, { timeout: 600000, polling: 20 });
    return ((await to.page.evaluate(() => window.benchRaw.doneAt)) - start) / 1000;
  }

  // --- sendFile: from the sender's call to the receiver's onFileTransferComplete (the file
  // joined and offered, as the page does).
  async function fileRun(from, to, chunkKib, readMib) {
    const { chunkBytes, readBytes } = await from.page.evaluate(
      ([kib, mib]) => {
        const files = window.peer.rtc.files;
        if (kib) files.chunkBytes = kib * 1024;
        if (mib) files.readBytes = mib * 1024 * 1024;
        return { chunkBytes: files.chunkBytes, readBytes: files.readBytes };
      },
      [chunkKib, readMib],
    );
    await to.page.evaluate(async (sink) => {
      window.benchFileDone = null;
      if (sink === 'discard') {
        window.peer.rtc.files.createSink = async () => ({ write: async () => {}, finish: async () => ({}), abort: async () => {} });
      } else if (sink === 'stream') {
        const disk = await import('/page/webrtc/file-disk-sink.js');
        window.peer.rtc.files.createSink = async (info) => disk.createDiskSink(await disk.openPageFolder(), info, { startWorker: () => null });
      }
      window.peer.rtc.onFileTransferComplete = (f) => {
        window.benchFileDone = { at: performance.timeOrigin + performance.now(), size: f.size };
      };
    }, SINK);
    if (SOURCE === 'disk') {
      await from.page.evaluate(() => {
        if (document.getElementById('bench-file')) return;
        const input = Object.assign(document.createElement('input'), { type: 'file', id: 'bench-file' });
        document.body.append(input);
      });
      await from.page.setInputFiles('#bench-file', benchFile);
    }
    const started = await from.page.evaluate(
      async ([bytes, source]) => {
        let file;
        if (source === 'disk') {
          file = document.getElementById('bench-file').files[0];
        } else {
          const content = new Uint8Array(bytes);
          for (let i = 0; i < bytes; i += 4096) content[i] = i & 0xff;
          // `js`: only what sendFile uses of a File, read straight from the page's own bytes.
          const slice = (start, end) => ({ arrayBuffer: async () => content.buffer.slice(start, end) });
          file = source === 'js' ? { name: 'bench.bin', type: '', size: bytes, slice } : new File([content], 'bench.bin');
        }
        // How soon the chunks grow to full size: the first chunk of the largest size, by time and bytes.
        const channel = window.peer.rtc.reliableChannel;
        const send = channel.send;
        const chunks = [];
        channel.send = function (message) {
          if (typeof message !== 'string') chunks.push({ at: performance.now(), bytes: message.byteLength });
          return send.call(this, message);
        };
        const t0 = performance.timeOrigin + performance.now();
        try {
          await window.peer.rtc.sendFile(file);
        } finally {
          delete channel.send;
        }
        const largest = Math.max(0, ...chunks.map((c) => c.bytes));
        const first = chunks.findIndex((c) => c.bytes === largest);
        const before = chunks.slice(0, first).reduce((total, c) => total + c.bytes, 0);
        const ramp = first < 0 ? null : { ms: chunks[first].at + performance.timeOrigin - t0, bytes: before };
        return { t0, ramp };
      },
      [BYTES, SOURCE],
    );
    const { t0: start, ramp } = started;
    await to.page.waitForFunction(() => window.benchFileDone, null, { timeout: 600000, polling: 20 });
    const seconds = ((await to.page.evaluate(() => window.benchFileDone.at)) - start) / 1000;
    const maxMessageSize = await from.page.evaluate(() => window.peer.rtc.peerConnection.sctp?.maxMessageSize);
    return { seconds, chunkBytes: Math.min(chunkBytes, maxMessageSize - 8), readBytes, ramp };
  }

  // The first run on a fresh pair is slower than the ones after it, whatever it sends.
  for (const [from, to] of [[op, host], [host, op]]) await rawRun(from, to);

  const directions = [
    { name: 'operator → host', from: op, to: host },
    { name: 'host → operator', from: host, to: op },
  ];
  // The raw channel runs right before each file, so both see the same load; on a shared machine
  // the load moves between runs, so each pair can be repeated and the median ratio taken.
  const rows = [];
  for (const kib of CHUNK_KIB) {
    for (const mib of READ_MIB) {
      for (const d of directions) {
        const runs = [];
        for (let i = 0; i < REPEAT; i++) {
          const rawSeconds = await rawRun(d.from, d.to);
          const { seconds: fileSeconds, chunkBytes, readBytes, ramp } = await fileRun(d.from, d.to, kib, mib);
          runs.push({ rawSeconds, fileSeconds, chunkBytes, readBytes, ramp });
        }
        rows.push({ ...d, runs });
      }
    }
  }

  // --- Control-channel latency: InputEvents stamped at send, compared at receipt.
  await host.page.evaluate(() => {
    window.benchLatency = [];
    window.peer.rtc.onDataMessage = (text) => {
      const at = performance.timeOrigin + performance.now();
      const msg = JSON.parse(text);
      window.benchLatency.push(at - msg.sentAt);
    };
  });
  await op.page.evaluate(async (count) => {
    for (let i = 0; i < count; i++) {
      window.peer.rtc.sendInputEvent({ type: 'mousemove', x: (i % 100) / 100, y: 0.5, sentAt: performance.timeOrigin + performance.now() });
      await new Promise((r) => setTimeout(r, 4));
    }
  }, EVENTS);
  await host.page.waitForFunction((n) => window.benchLatency.length >= n, EVENTS, { timeout: 60000 });
  const latencies = (await host.page.evaluate(() => window.benchLatency)).sort((a, b) => a - b);
  const pct = (p) => latencies[Math.min(latencies.length - 1, Math.floor((p / 100) * latencies.length))];

  const version = execFileSync(process.env.SKARVO_CHROMIUM || '/usr/bin/chromium', ['--version'], { encoding: 'utf8' }).trim();
  const placement = PINNED ? `a browser with a profile per peer, host on ${machineOf('0')}, operator on ${machineOf('1')}` : 'both pages private in one browser, unpinned';
  console.log(`transport bench (${MB} MB, file from ${SOURCE} to ${SINK}, ${EVENTS} input events, loopback, ${placement}, ${version}, marks ${high}/${low} B)`);
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  };
  for (const { name, runs } of rows) {
    const { chunkBytes, readBytes } = runs[0];
    console.log(`  ${name}, chunks of ${chunkBytes} B, reads of ${readBytes / 1048576} MiB:`);
    for (const r of runs) {
      const fileMBs = MB / r.fileSeconds;
      const rawMBs = MB / r.rawSeconds;
      const ramp = r.ramp ? `, full-size chunks after ${r.ramp.ms.toFixed(0)} ms / ${(r.ramp.bytes / 1e6).toFixed(1)} MB` : '';
      console.log(`    sendFile ${fileMBs.toFixed(1)} MB/s (${r.fileSeconds.toFixed(2)} s), raw ${rawMBs.toFixed(1)} MB/s (${r.rawSeconds.toFixed(2)} s), sendFile / raw ${((fileMBs / rawMBs) * 100).toFixed(0)} %${ramp}`);
    }
    if (runs.length > 1) console.log(`    median sendFile / raw ${(median(runs.map((r) => r.rawSeconds / r.fileSeconds)) * 100).toFixed(0)} %`);
  }
  console.log(`  control-channel latency: p50 ${pct(50).toFixed(2)} ms, p99 ${pct(99).toFixed(2)} ms, max ${latencies.at(-1).toFixed(2)} ms`);
} finally {
  for (const p of peers) await p.close().catch(() => {});
  for (const b of browsers) await b.close().catch(() => {});
  await fs.rm(scratch, { recursive: true, force: true });
  await statics.close();
  await server.close();
}
