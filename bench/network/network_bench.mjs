// Session figures on impaired links: received FPS and freeze time, input latency (operator page →
// host page, one way, p50/p99) and file throughput at 0/1/5 % loss × 50/100/200 ms round trip,
// then the time a session needs to resume after its operator's link is cut for 5 s.
// Operator, host and server each run in their own network namespace (tests/e2e/support/netns.js);
// the operator's link carries the loss, delay and ±10 % jitter. Needs root, the built
// skarvo-server and Debian's Chromium. Run: node bench/network/network_bench.mjs
// Knobs: LOSSES="0,1,5" RTTS="50,100,200" SECONDS=15 FILE_MB=4 KEYS=200, and REORDER=1 to let
// jitter reorder packets (by default it only stretches the gaps between them).
import { randomBytes } from 'node:crypto';
import { loadavg } from 'node:os';
import { createNetwork, networkUnavailableReason } from '../../tests/e2e/support/netns.js';
import { startXvfb, openClient, collectDialogs, compileProbe, sleep, waitFor } from '../../tests/e2e/session/lib/processes.js';
import { startConsentedSession } from '../../tests/e2e/session/lib/session-flow.js';
import {
  startServerIn, launchBrowserIn, startAnimation, videoStats, recordControlMessages,
} from '../../tests/e2e/network/lib/networked-session.js';

const list = (text) => text.split(',').map(Number);
const LOSSES = list(process.env.LOSSES ?? '0,1,5');
const RTTS = list(process.env.RTTS ?? '50,100,200');
const SECONDS = Number(process.env.SECONDS ?? 15);
const FILE_MB = Number(process.env.FILE_MB ?? 4);
const KEYS = Number(process.env.KEYS ?? 200);
const CUT_MS = 5000;
const REORDER = process.env.REORDER === '1';

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

// One-way delays (ms, sorted) of the key events that reach the host while `drive` runs.
async function keyLatencies(operator, host, drive) {
  await host.evaluate(() => {
    window.__controlMessageTimes.length = 0;
  });
  const sentBefore = await operator.evaluate(() => window.__sentKeyEvents);
  await drive();
  const sent = (await operator.evaluate(() => window.__sentKeyEvents)) - sentBefore;
  // The last events may still be on their way.
  await waitFor(async () => (await host.evaluate(() => window.__controlMessageTimes.length)) >= sent, { timeout: 120000, interval: 200, what: `${sent} key events on the host` });
  const times = await host.evaluate(() => window.__controlMessageTimes.slice());
  return times.sort((a, b) => a - b);
}

const unavailable = await networkUnavailableReason();
if (unavailable) {
  console.error(`network bench cannot run: ${unavailable}`);
  process.exit(1);
}

const net = await createNetwork(['operator', 'host', 'server']);
await net.keepOrder(!REORDER);
const displays = [await startXvfb(), await startXvfb()];
const animation = startAnimation(compileProbe(), displays[1].display);
let server;
const browsers = [];
try {
  server = await startServerIn(net);
  browsers.push(await launchBrowserIn(net, 'operator', displays[0].display, server));
  browsers.push(await launchBrowserIn(net, 'host', displays[1].display, server));
  const operator = await openClient(browsers[0], server);
  const host = await openClient(browsers[1], server);
  collectDialogs(operator);
  collectDialogs(host);
  await startConsentedSession(operator, host);
  await recordControlMessages(host);

  console.log(`load before: ${loadavg().map((v) => v.toFixed(2)).join(' ')}`);
  await operator.evaluate(async () => {
    const { rtc } = await import('/app/transport.js');
    window.__sentKeyEvents = 0;
    window.__sendKey = () => {
      window.__sentKeyEvents += 2;
      rtc.sendInputEvent({ type: 'keydown', key: 'a', code: 'KeyA', sentAt: Date.now() });
      rtc.sendInputEvent({ type: 'keyup', key: 'a', code: 'KeyA', sentAt: Date.now() });
    };
  });
  console.log('                              input, idle link      input, file moving');
  console.log('loss %  rtt ms  fps   freeze s  p50        p99        p50        p99        max        file MB/s  chunk B p50');
  let fileNo = 0;
  for (const loss of LOSSES) {
    for (const rtt of RTTS) {
      await net.impair('operator', { lossPercent: loss, delayMs: rtt / 2, jitterMs: rtt / 20 });
      await sleep(3000);
      const before = await videoStats(operator);
      const started = Date.now();

      // Key events carry their send time; the host page notes when each arrives (same clock).
      const idle = await keyLatencies(operator, host, () =>
        operator.evaluate(async (count) => {
          for (let i = 0; i < count; i++) {
            window.__sendKey();
            await new Promise((r) => setTimeout(r, 40));
          }
        }, KEYS),
      );

      // A file, with a key every 100 ms while it moves: input shares the link with the transfer.
      const content = randomBytes(FILE_MB * 1024 * 1024);
      const name = `bench-${++fileNo}.bin`;
      let fileSeconds = 0;
      let chunkSizes = [];
      const busy = await keyLatencies(operator, host, async () => {
        const typing = operator.evaluate(async () => {
          window.__typing = true;
          while (window.__typing) {
            window.__sendKey();
            await new Promise((r) => setTimeout(r, 100));
          }
        });
        // The sizes of the file's chunks as the operator's page sends them.
        await operator.evaluate(async () => {
          const { rtc } = await import('/app/transport.js');
          const channel = rtc.reliableChannel;
          window.__chunkSizes = [];
          if (!channel.__sizesRecorded) {
            const send = channel.send.bind(channel);
            channel.send = (data) => {
              if (typeof data !== 'string') window.__chunkSizes.push(data.byteLength - 8);
              return send(data);
            };
            channel.__sizesRecorded = true;
          }
        });
        const fileStart = Date.now();
        await operator.setInputFiles('#file-input-elem', { name, mimeType: 'application/octet-stream', buffer: content });
        await host.waitForFunction((n) => [...document.querySelectorAll('#files-list .file-card')].some((c) => c.querySelector('.file-name')?.textContent === n && c.querySelector('.btn-download-file')), name, { timeout: 900000, polling: 250 });
        fileSeconds = (Date.now() - fileStart) / 1000;
        chunkSizes = (await operator.evaluate(() => window.__chunkSizes)).sort((a, b) => a - b);
        await operator.evaluate(() => {
          window.__typing = false;
        });
        await typing;
      });

      const remaining = SECONDS * 1000 - (Date.now() - started);
      if (remaining > 0) await sleep(remaining);
      const after = await videoStats(operator);
      const seconds = (Date.now() - started) / 1000;
      const fps = (after.framesDecoded - before.framesDecoded) / seconds;
      const freeze = after.totalFreezesDuration - before.totalFreezesDuration;
      const ms = (v) => `${String(v ?? '-').padStart(6)} ms`;
      console.log(
        `${String(loss).padStart(6)}  ${String(rtt).padStart(6)}  ${fps.toFixed(1).padStart(4)}  ${freeze.toFixed(1).padStart(8)}  ` +
          `${ms(percentile(idle, 50))}  ${ms(percentile(idle, 99))}  ${ms(percentile(busy, 50))}  ${ms(percentile(busy, 99))}  ${ms(busy.at(-1))}  ` +
          `${((FILE_MB * 1.048576) / fileSeconds).toFixed(2).padStart(9)}  ${String(percentile(chunkSizes, 50) ?? '-').padStart(11)}`,
      );
    }
  }

  // Resume after a 5 s cut of the operator's link (clean link, 50 ms round trip).
  await net.impair('operator', { lossPercent: 0, delayMs: 25, jitterMs: 2 });
  await sleep(3000);
  await net.cutFor('operator', CUT_MS);
  const restored = Date.now();
  let resumed = null;
  const base = (await videoStats(operator))?.framesDecoded ?? 0;
  await waitFor(async () => {
    const s = await videoStats(operator);
    if (s && s.framesDecoded > base + 5) resumed = Date.now();
    return resumed;
  }, { timeout: 60000, interval: 50, what: 'frames after the cut' }).catch(() => {});
  console.log(resumed ? `resume after a ${CUT_MS / 1000} s cut: ${((resumed - restored) / 1000).toFixed(2)} s to moving frames after the link returned` : 'the session did not resume within 60 s of the link returning');
  console.log(`load after: ${loadavg().map((v) => v.toFixed(2)).join(' ')}`);
} finally {
  for (const b of browsers) await b.close().catch(() => {});
  await server?.close();
  await animation.stop();
  for (const d of displays) await d.stop();
  await net.close();
}
