// Desktop receive benchmark: a Chromium peer sends one large file (default 2 GiB) to the real
// desktop app, which streams it into its download folder. Prints the time, the throughput, the
// SHA-256 check of the file on disk, and how far the app's memory (the RSS of the app and all its
// WebEngine processes) grew above its level before the transfer.
//
//   SKARVO_BUILD_DIR=build node bench/transport/desktop_receive_bench.js [--mb 2048] [--settle 20]
//       [--window-mib N]   the sender's window of unacknowledged bytes (default: the page's own)
//       [--idle-s N]       no file: the memory the session alone adds over N seconds
//       [--batch-kib N]    bytes the app's page hands to the native side at a time
//       [--gc-s N]         collect the app page's garbage every N seconds (is the growth garbage?)
//       [--app-env K=V,..] extra environment for the app and its WebEngine processes
import { createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import fs from 'node:fs/promises';
import path from 'node:path';

import { startStaticServer, launchBrowser, openPeer } from '../../tests/e2e/transport/harness.js';
import { startServer } from '../../tests/e2e/support/server.js';
import { sourceDir } from '../../tests/e2e/support/paths.js';
import { launchDesktopApp, makeAppHome } from '../../tests/e2e/support/desktop-app.js';
import { startXvfb } from '../../tests/e2e/support/xvfb.js';

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const SIZE = arg('mb', 2048) * 1024 * 1024;
const BLOCK = 1024 * 1024;
const PERMANENT = 'bench passord';
const NAME = 'benk.bin';
const LOAD_WAIT_MS = 300000;
const SETTLE_S = arg('settle', 20);
const IDLE_S = arg('idle-s', 0);
const BATCH_KIB = arg('batch-kib', 0);
const GC_S = arg('gc-s', 0);
const appEnvArg = process.argv.indexOf('--app-env');
const APP_ENV = Object.fromEntries(
  appEnvArg > 0 ? process.argv[appEnvArg + 1].split(',').map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]) : [],
);

// Content of the file at any offset without holding it: 1 MiB of fixed noise, rotated by one byte
// more for every further MiB. The page and node build it the same way.
const PATTERN_SOURCE = `(() => {
  const base = new Uint8Array(${BLOCK});
  let x = 2463534242;
  for (let i = 0; i < base.length; i++) { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; base[i] = x & 0xff; }
  return (start, end) => {
    const out = new Uint8Array(end - start);
    let p = start;
    while (p < end) {
      const block = Math.floor(p / ${BLOCK});
      const offset = p % ${BLOCK};
      const take = Math.min(end - p, ${BLOCK} - offset);
      const from = (offset + block) % ${BLOCK};
      const first = Math.min(take, ${BLOCK} - from);
      out.set(base.subarray(from, from + first), p - start);
      if (first < take) out.set(base.subarray(0, take - first), p - start + first);
      p += take;
    }
    return out;
  };
})()`;
const contentAt = eval(PATTERN_SOURCE);

function expectedSha256() {
  const hash = createHash('sha256');
  for (let at = 0; at < SIZE; at += BLOCK) hash.update(contentAt(at, Math.min(at + BLOCK, SIZE)));
  return hash.digest('hex');
}

async function fileSha256(file) {
  const hash = createHash('sha256');
  for await (const chunk of createReadStream(file, { highWaterMark: 4 * BLOCK })) hash.update(chunk);
  return hash.digest('hex');
}

// RSS in bytes of `pid` and every process below it, by PID, with a label saying which process it is.
async function treeRss(pid) {
  const parents = new Map();
  for (const entry of await fs.readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await fs.readFile(`/proc/${entry}/stat`, 'utf8').catch(() => null);
    if (!stat) continue;
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    parents.set(Number(entry), ppid);
  }
  const inTree = (p) => {
    for (let q = p; q > 1; q = parents.get(q)) if (q === pid) return true;
    return false;
  };
  const rss = new Map();
  for (const p of parents.keys()) {
    if (!inTree(p)) continue;
    const status = await fs.readFile(`/proc/${p}/status`, 'utf8').catch(() => '');
    const kb = (field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
    const cmdline = await fs.readFile(`/proc/${p}/cmdline`, 'utf8').catch(() => '');
    const type = /--type=([\w-]+)/.exec(cmdline)?.[1];
    const name = /^Name:\s+(.*)$/m.exec(status)?.[1] ?? '?';
    // Anonymous memory is the heaps; file and shared memory are mapped files and the buffers that
    // processes share with each other.
    rss.set(p, {
      label: type ? `${name} ${type}` : name,
      bytes: kb('VmRSS') * 1024,
      kinds: { anon: kb('RssAnon') * 1024, file: kb('RssFile') * 1024, shmem: kb('RssShmem') * 1024 },
    });
  }
  return rss;
}

// Resident kB of each mapping of `pid`, by its start address, with its size and name.
async function mappings(pid) {
  const text = await fs.readFile(`/proc/${pid}/smaps`, 'utf8').catch(() => '');
  const out = new Map();
  let current = null;
  for (const line of text.split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      current = { start: head[1], kib: (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024, name: head[3] || '[anon]', rss: 0 };
      out.set(head[1], current);
    } else if (current && line.startsWith('Rss:')) {
      current.rss = Number(line.split(/\s+/)[1]);
    }
  }
  return out;
}

const sum = (rss) => [...rss.values()].reduce((total, p) => total + p.bytes, 0);

const xvfb = await startXvfb();
const statics = await startStaticServer({
  '/page/': path.join(sourceDir, 'page'),
  '/fixture/': path.join(sourceDir, 'tests/e2e/transport/fixture'),
});
const server = await startServer({ args: ['--allowed-origin', statics.origin] });
const home = await makeAppHome();
const downloads = path.join(home.home, 'Downloads');
let app;
let browser;
try {
  // On a busy machine the app's page can take minutes to load and register.
  app = await launchDesktopApp({
    display: xvfb.display,
    env: { SKARVO_SIGNALING_URL: server.wsUrl, ...APP_ENV },
    home,
    timeoutMs: LOAD_WAIT_MS,
  });
  await app.waitFor('document.getElementById("status-text").textContent === "Sikker tilkobling (DTLS-SRTP AES-256)"', {
    timeoutMs: LOAD_WAIT_MS,
  });
  const hostId = await app.evaluate(`(() => {
    document.getElementById('toggle-unattended').click();
    document.getElementById('unattended-pass-input').value = ${JSON.stringify(PERMANENT)};
    document.getElementById('btn-save-unattended').click();
    return document.getElementById('local-desk-id').textContent;
  })()`);

  browser = await launchBrowser();
  const sender = await openPeer(browser, `${statics.origin}/fixture/peer.html`, 'sender');
  await sender.page.evaluate((url) => window.peer.start({ signalingUrl: url, password: 'zzz999' }), server.wsUrl);
  await sender.page.waitForFunction(() => window.peer.log.registered.length > 0, null, { timeout: LOAD_WAIT_MS });
  await sender.page.evaluate(([id, pw]) => window.peer.dial(id, pw), [hostId, PERMANENT]);
  await sender.page.waitForFunction(() => window.peer.log.started.length === 1 && window.peer.channelsOpen(), null, { timeout: LOAD_WAIT_MS });
  // The hello has to arrive before the file starts, or the file goes as JSON + Base64.
  await sender.page.waitForFunction(() => window.peer.rtc.files.partnerBinary, null, { timeout: LOAD_WAIT_MS });
  const windowBytes = await sender.page.evaluate((mib) => {
    const files = window.peer.rtc.files;
    if (mib) files.ackWindow = mib * 1024 * 1024;
    // The app may ask for less in its hello.
    return Math.min(files.ackWindow, files.partnerWindow ?? Infinity);
  }, arg('window-mib', 0));

  if (BATCH_KIB) {
    await app.evaluate(`(async () => {
      const { rtc } = await import('./app/transport.js');
      const { createNativeSink } = await import('./webrtc/file-sinks.js');
      const { invokeNative } = await import('./app/native.js');
      rtc.files.createSink = (info) => createNativeSink(invokeNative, info, { batchLimit: ${BATCH_KIB * 1024} });
    })()`);
  }
  const expected = IDLE_S > 0 ? null : expectedSha256();
  // The video of the new session warms up its buffers first; that growth is not the file's.
  await new Promise((r) => setTimeout(r, SETTLE_S * 1000));
  const before = await treeRss(app.pid);
  const mappingsBefore = new Map();
  for (const p of before.keys()) mappingsBefore.set(p, await mappings(p));
  const baseline = sum(before);
  let peak = baseline;
  const peakOf = new Map();
  let heapPeak = 0;
  let heapTotalPeak = 0;
  let sampling = true;
  const mappingsAtPeak = new Map();
  let mappingsAt = -Infinity;
  const sampler = (async () => {
    for (let n = 0; sampling; n++) {
      if (n % 8 === 0) {
        const heap = await app.client.Runtime.getHeapUsage();
        heapPeak = Math.max(heapPeak, heap.usedSize);
        heapTotalPeak = Math.max(heapTotalPeak, heap.totalSize);
      }
      if (GC_S && n % Math.max(1, Math.round(GC_S * 4)) === 0) await app.client.HeapProfiler.collectGarbage();
      const now = await treeRss(app.pid);
      // The mappings at the highest total seen, taken at most every 2 s (reading them costs time).
      if (sum(now) > peak && n - mappingsAt >= 8) {
        mappingsAt = n;
        for (const p of now.keys()) mappingsAtPeak.set(p, await mappings(p));
      }
      peak = Math.max(peak, sum(now));
      for (const [p, sample] of now) if (sample.bytes >= (peakOf.get(p)?.bytes ?? 0)) peakOf.set(p, sample);
      await new Promise((r) => setTimeout(r, 250));
    }
  })();

  const MiB = 1024 * 1024;
  if (IDLE_S > 0) {
    // The control: what the session alone adds over the same kind of time.
    await new Promise((r) => setTimeout(r, IDLE_S * 1000));
    sampling = false;
    await sampler;
    console.log(`desktop receive bench, control: the same session for ${IDLE_S} s without a file (Chromium ${browser.version()})`);
  } else {
    const started = Date.now();
    const result = await sender.page.evaluate(
      async ([size, name, source]) => {
        const contentAt = (0, eval)(source);
        const file = {
          name,
          size,
          type: 'application/octet-stream',
          slice: (start, end) => ({ arrayBuffer: async () => contentAt(start, Math.min(end, size)).buffer }),
        };
        try {
          await window.peer.rtc.sendFile(file);
          return null;
        } catch (err) {
          return err.message;
        }
      },
      [SIZE, NAME, PATTERN_SOURCE],
    );
    if (result) throw new Error(`sendFile failed: ${result}`);
    const target = path.join(downloads, NAME);
    for (;;) {
      const present = await fs.stat(target).catch(() => null);
      if (present) break;
      const failed = await app.evaluate('[...document.querySelectorAll(".file-card.failed")].map((c) => c.textContent).join(" | ")');
      if (failed) throw new Error(`the app failed the file: ${failed}`);
      await new Promise((r) => setTimeout(r, 200));
    }
    const seconds = (Date.now() - started) / 1000;
    sampling = false;
    await sampler;

    const stat = await fs.stat(target);
    const actual = await fileSha256(target);
    console.log(`desktop receive bench (${(SIZE / MiB).toFixed(0)} MiB, Chromium ${browser.version()} → desktop app, loopback, window ${windowBytes / MiB} MiB${BATCH_KIB ? `, batches of ${BATCH_KIB} KiB` : ''}${GC_S ? `, garbage collected every ${GC_S} s` : ''}${appEnvArg > 0 ? `, app env ${process.argv[appEnvArg + 1]}` : ''})`);
    console.log(`  time ${seconds.toFixed(1)} s, ${(SIZE / MiB / seconds).toFixed(1)} MiB/s`);
    console.log(`  on disk: ${stat.size} bytes, SHA-256 ${actual === expected ? 'matches' : `DIFFERS (${actual} != ${expected})`}`);
  }
  console.log(`  app memory (all its processes): before ${(baseline / MiB).toFixed(0)} MiB, peak ${(peak / MiB).toFixed(0)} MiB, growth ${((peak - baseline) / MiB).toFixed(1)} MiB`);
  for (const [p, { label, bytes, kinds }] of [...peakOf].sort((a, b) => b[1].bytes - a[1].bytes)) {
    const start = before.get(p);
    const startBytes = start?.bytes ?? 0;
    const byKind = Object.entries(kinds)
      .map(([kind, at]) => `${kind} ${((at - (start?.kinds[kind] ?? 0)) / MiB).toFixed(1)}`)
      .join(', ');
    console.log(`    ${label} (${p}): before ${(startBytes / MiB).toFixed(0)} MiB, peak ${(bytes / MiB).toFixed(0)} MiB, growth ${((bytes - startBytes) / MiB).toFixed(1)} MiB (${byKind})`);
  }
  // Where the processes that grew held the growth at the peak: the mappings that grew most, and
  // the growth by 4 GiB region (V8's heap and Chromium's allocator pools each lie in regions of their own).
  for (const [p, { label, bytes }] of peakOf) {
    if (bytes - (before.get(p)?.bytes ?? 0) < 8 * MiB || !mappingsAtPeak.has(p)) continue;
    const was = mappingsBefore.get(p) ?? new Map();
    const grown = [...mappingsAtPeak.get(p).values()].map((m) => ({ ...m, growth: m.rss - (was.get(m.start)?.rss ?? 0) }));
    const top = [...grown]
      .sort((a, b) => b.growth - a.growth)
      .slice(0, 8)
      .map((m) => `${m.start} ${(m.kib / 1024).toFixed(1)} MiB ${m.name}: +${(m.growth / 1024).toFixed(1)} MiB`);
    const regions = new Map();
    for (const m of grown) {
      const key = `${m.name.startsWith('[anon') ? (BigInt(`0x${m.start}`) >> 32n).toString(16) + 'xxxxxxxx' : m.name}`;
      regions.set(key, (regions.get(key) ?? 0) + m.growth);
    }
    const byRegion = [...regions]
      .filter(([, kib]) => Math.abs(kib) >= 1024)
      .sort((a, b) => b[1] - a[1])
      .map(([key, kib]) => `${key}: ${(kib / 1024).toFixed(1)} MiB`);
    console.log(`    ${label} (${p}) at the peak, mappings grown most:\n      ${top.join('\n      ')}\n      by region: ${byRegion.join(', ')}`);
  }
  console.log(`  the app page's JS heap: in use peak ${(heapPeak / MiB).toFixed(1)} MiB, reserved peak ${(heapTotalPeak / MiB).toFixed(1)} MiB (sampled every 2 s)`);
  const parts = (await fs.readdir(downloads).catch(() => [])).filter((f) => f.endsWith('.part'));
  if (parts.length) console.log(`  part files left: ${parts.join(', ')}`);
} finally {
  await browser?.close().catch(() => {});
  await app?.stop();
  await statics.close();
  await server.close();
  await xvfb.stop();
  await fs.rm(home.home, { recursive: true, force: true });
}
