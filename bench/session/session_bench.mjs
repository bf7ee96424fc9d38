// Session benchmark: operator DOM event -> host X pointer move latency (p50/p99 over 1000 moves,
// while the host shares its 1920x1080 screen), and the frame rate the operator receives.
// Needs the built skarvo and skarvo-server ($SKARVO_BUILD_DIR/bin). Run: node bench/session/session_bench.mjs
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { launchDesktopApp } from '../../tests/e2e/support/desktop-app.js';
import {
  startXvfb, startServer, launchBrowser, openClient, compileProbe, stopAll, waitFor, sleep,
} from '../../tests/e2e/session/lib/processes.js';
import { dial, waitForPicture } from '../../tests/e2e/session/lib/session-flow.js';
import { stopChild } from '../../tests/e2e/support/xvfb.js';

const MOVES = Number(process.env.MOVES ?? 1000);
const FPS_SECONDS = Number(process.env.FPS_SECONDS ?? 10);
const SCREEN = { width: 1920, height: 1080 };

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

const hostX = await startXvfb(SCREEN);
const operatorX = await startXvfb();
const server = await startServer();
const probe = compileProbe();
const helpers = [];
let app;
let browser;
try {
  app = await launchDesktopApp({ display: hostX.display, env: { SKARVO_SIGNALING_URL: server.wsUrl } });
  // Something on the host's screen changes every frame, as a real desktop in use does.
  helpers.push(spawn(probe, ['animate', '1500', '100', '300', '300'], { env: { ...process.env, DISPLAY: hostX.display } }));
  const watch = spawn(probe, ['watch'], { env: { ...process.env, DISPLAY: hostX.display }, stdio: ['ignore', 'pipe', 'inherit'] });
  helpers.push(watch);
  const seen = [];
  readline.createInterface({ input: watch.stdout }).on('line', (l) => {
    const [x, y, t] = l.split(' ').map(Number);
    seen.push({ x, y, t });
  });

  await app.waitFor('document.getElementById("status-text").textContent === "Sikker tilkobling (DTLS-SRTP AES-256)"');
  const hostId = await app.evaluate(`(() => {
    document.getElementById('toggle-unattended').click();
    document.getElementById('unattended-pass-input').value = 'bench';
    document.getElementById('btn-save-unattended').click();
    return document.getElementById('local-desk-id').textContent;
  })()`);

  browser = await launchBrowser(operatorX.display);
  const operator = await openClient(browser, server);
  await operator.waitForFunction(() => document.getElementById('status-text').textContent.startsWith('Sikker tilkobling ('), null, { timeout: 90000 });
  await dial(operator, hostId, 'bench');
  await waitForPicture(operator);

  await operator.evaluate(() => {
    window.__moves = [];
    document.getElementById('stream-container').addEventListener(
      'mousemove',
      (e) => window.__moves.push(performance.timeOrigin + e.timeStamp),
      { capture: true },
    );
  });
  const box = await operator.$eval('#remote-video', (v) => ({ ...v.getBoundingClientRect().toJSON(), vw: v.videoWidth, vh: v.videoHeight }));
  const scale = Math.min(box.width / box.vw, box.height / box.vh);
  const left = box.x + (box.width - box.vw * scale) / 2;
  const top = box.y + (box.height - box.vh * scale) / 2;

  const latencies = [];
  let lost = 0;
  for (let i = 0; i < MOVES; i++) {
    const hx = 200 + ((i * 37) % 1500);
    const hy = 150 + ((i * 53) % 800);
    const from = seen.length;
    await operator.mouse.move(left + ((hx + 0.5) / SCREEN.width) * box.vw * scale, top + ((hy + 0.5) / SCREEN.height) * box.vh * scale);
    const hit = await waitFor(
      () => seen.slice(from).find((s) => Math.abs(s.x - hx) <= 2 && Math.abs(s.y - hy) <= 2),
      { timeout: 2000, interval: 1, what: 'pointer' },
    ).catch(() => null);
    const sent = await operator.evaluate(() => window.__moves.at(-1));
    if (hit) latencies.push(hit.t - sent);
    else lost++;
  }
  latencies.sort((a, b) => a - b);

  const frames = () => operator.evaluate(() => document.getElementById('remote-video').getVideoPlaybackQuality().totalVideoFrames);
  const f0 = await frames();
  const t0 = Date.now();
  await sleep(FPS_SECONDS * 1000);
  const fps = ((await frames()) - f0) / ((Date.now() - t0) / 1000);
  const telemetry = await operator.textContent('#stat-fps');

  console.log('## Session');
  console.log(`input latency, operator mousemove event -> host X pointer, ${latencies.length} moves (${lost} not seen):`);
  console.log(`  p50 ${percentile(latencies, 50).toFixed(2)} ms, p99 ${percentile(latencies, 99).toFixed(2)} ms, max ${latencies.at(-1).toFixed(2)} ms`);
  console.log(`frames received from a ${SCREEN.width}x${SCREEN.height} host over ${FPS_SECONDS} s: ${fps.toFixed(1)} FPS (telemetry shows ${telemetry})`);
} finally {
  await browser?.close().catch(() => {});
  for (const h of helpers) await stopChild(h);
  await app?.stop();
  await server.stop();
  await stopAll();
  await hostX.stop();
  await operatorX.stop();
}
