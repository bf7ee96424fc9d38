// Session benchmark: what the desktop app costs its machine idle and while hosting, the frame
// rate it sends, and operator event -> host X pointer latency per hop. Prints figures; judges nothing.
// Needs the built skarvo and skarvo-server ($SKARVO_BUILD_DIR/bin). Run: node bench/session/session_bench.mjs
// Environment: MOVES (1000), IDLE_SECONDS (30), FPS_SECONDS (10), HOST_CPU (0), OPERATOR_CPU (1),
// PHASES (idle,capture,video,input: the parts to run), SWEEP=1 (try several encoder settings),
// TASKSET_ONLY=1 (pin without hiding the other cores; see ../lib/cpu-machine.mjs), MONITORS=2 (the
// host's screen twice as wide, split into two monitors; the session shows the primary one).
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';
import { launchDesktopApp, desktopAppBinary } from '../../tests/e2e/support/desktop-app.js';
import {
  startXvfb, compileProbe, stopAll, waitFor, sleep, CHROMIUM_ARGS,
} from '../../tests/e2e/session/lib/processes.js';
import { startServer } from '../../tests/e2e/support/server.js';
import { artifactsDir } from '../../tests/e2e/support/paths.js';
import { dial, waitForPicture, credentials } from '../../tests/e2e/session/lib/session-flow.js';
import { stopChild } from '../../tests/e2e/support/xvfb.js';
import { measureCpu, processTree } from './process_cpu.js';
import { machineOf, onCores, onCoresScript } from '../lib/cpu-machine.mjs';
import {
  KEEP_PEER_CONNECTIONS, SENDER_RATE, VIDEO_STATS, WATCH_BRIDGE, WATCH_CONTROL_ARRIVALS, WATCH_CONTROL_SENDS, WATCH_INPUT_SOCKET, captureOnly, traceSender,
} from './page_probes.js';

const MOVES = Number(process.env.MOVES ?? 1000);
const IDLE_SECONDS = Number(process.env.IDLE_SECONDS ?? 30);
const FPS_SECONDS = Number(process.env.FPS_SECONDS ?? 10);
const HOST_CPU = process.env.HOST_CPU ?? '0';
const OPERATOR_CPU = process.env.OPERATOR_CPU ?? '1';
const PHASES = new Set((process.env.PHASES ?? 'idle,capture,video,input').split(','));
const SCREEN = { width: 1920, height: 1080 };
// With two monitors the X screen holds both side by side; everything below sees the primary one,
// of SCREEN's size, at the screen's left.
const MONITORS = Number(process.env.MONITORS ?? 1);
const NO_MDNS = '--disable-features=WebRtcHideLocalIpsWithMdns';

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const summary = (values) => {
  const s = [...values].sort((a, b) => a - b);
  if (!s.length) return 'no samples';
  return `p50 ${percentile(s, 50).toFixed(2)} ms, p99 ${percentile(s, 99).toFixed(2)} ms, max ${s.at(-1).toFixed(2)} ms`;
};
const cores = (c) => `${c.toFixed(3)} cores`;
const threads = (list) => list.map((t) => `${t.name} ${(t.cores * 100).toFixed(0)} %`).join(', ');
const pin = (cpu, pid) => execFileSync('taskset', ['-a', '-cp', cpu, String(pid)], { stdio: 'ignore' });
const load = () => os.loadavg().map((l) => l.toFixed(2)).join(' ');

function compilePointerWatch() {
  mkdirSync(artifactsDir, { recursive: true });
  const out = path.join(artifactsDir, 'pointer_watch');
  execFileSync('cc', ['-O2', '-o', out, path.join(import.meta.dirname, 'pointer_watch.c'), '-lXi', '-lX11']);
  return out;
}

// The server on loopback, pinned with the operator.
function startPinnedServer() {
  return startServer({ wrap: ['taskset', '-c', OPERATOR_CPU] });
}

function pinnedChromium() {
  return onCoresScript(OPERATOR_CPU, process.env.SKARVO_CHROMIUM || '/usr/bin/chromium', path.join(artifactsDir, 'chromium-pinned.sh'));
}

// The X pixel a normalised coordinate of inject_input lands on (as the X backend scales it).
const toPixel = (v, size) => Math.round((Math.round(Math.min(1, Math.max(0, v)) * 65535) * (size - 1)) / 65535);

const hostX = await startXvfb({ width: SCREEN.width * MONITORS, height: SCREEN.height });
if (MONITORS > 1) {
  const xrandr = (...args) => execFileSync('xrandr', args, { env: { ...process.env, DISPLAY: hostX.display } });
  for (let i = 0; i < MONITORS; i++) {
    const geometry = `${SCREEN.width}/500x${SCREEN.height}/300+${i * SCREEN.width}+0`;
    xrandr('--setmonitor', i === 0 ? '*PRIMARY' : `SIDE${i}`, geometry, i === 0 ? 'screen' : 'none');
  }
}
const operatorX = await startXvfb();
pin(HOST_CPU, hostX.pid);
pin(OPERATOR_CPU, operatorX.pid);
const server = await startPinnedServer();
const probe = compileProbe();
const watcher = compilePointerWatch();
const helpers = [];
let app;
let browser;
const report = [];
const say = (line) => { report.push(line); console.log(line); };
try {
  say(`## Session benchmark (${new Date().toISOString()}, load average at start ${load()})`);
  say(`host app + its Xvfb pinned to CPU ${HOST_CPU}; operator Chromium, its Xvfb and the server to CPU ${OPERATOR_CPU}`);
  say(MONITORS > 1
    ? `host: ${MONITORS} monitors of ${SCREEN.width}x${SCREEN.height} side by side; the session shows the primary one`
    : `host: one monitor of ${SCREEN.width}x${SCREEN.height}`);
  say(`the app runs on ${machineOf(HOST_CPU)}; operator Chromium on ${machineOf(OPERATOR_CPU)}; the machine has ${os.cpus().length}`);
  const [appBinary, ...appArgs] = onCores(HOST_CPU, [desktopAppBinary()], artifactsDir);
  app = await launchDesktopApp({
    display: hostX.display,
    binary: appBinary,
    args: appArgs,
    env: {
      SKARVO_SIGNALING_URL: server.wsUrl,
      QTWEBENGINE_CHROMIUM_FLAGS: [process.env.QTWEBENGINE_CHROMIUM_FLAGS, NO_MDNS].filter(Boolean).join(' '),
    },
  });
  await app.waitFor('document.getElementById("status-text").textContent === "Sikker tilkobling (DTLS-SRTP AES-256)"');

  // 1. Idle: main view showing, nothing happening.
  if (PHASES.has('idle')) {
    await sleep(8000);  // the status dot's pulses after start-up end
    const idle = await measureCpu([app.pid], () => sleep(IDLE_SECONDS * 1000));
    say(`idle app, main view showing, ${IDLE_SECONDS} s: ${cores(idle.cores[0])} (app and its child processes); load ${load()}`);
    if (idle.threads.length) say(`  busiest threads: ${threads(idle.threads)}`);
  }

  // Something on the host's screen changes every frame from here on, as a desktop in use does.
  const animate = () => spawn(probe, ['animate', '1500', '100', '300', '300'], { env: { ...process.env, DISPLAY: hostX.display } });
  let animator = animate();
  helpers.push(animator);
  pin(HOST_CPU, animator.pid);

  // 2. The machine's limit: one screen capture with nothing done to its frames, in the app itself.
  const capture = PHASES.has('capture')
    ? await measureCpu([app.pid], () => app.evaluate(captureOnly(FPS_SECONDS), { timeoutMs: (FPS_SECONDS + 30) * 1000 }))
    : { result: { fps: NaN }, cores: [NaN] };
  if (PHASES.has('capture')) say(`capture only, in the app, screen changing: ${capture.result.fps.toFixed(1)} FPS at ${capture.result.width}x${capture.result.height}, app ${cores(capture.cores[0])}`);

  const hostId = await app.evaluate(`(() => {
    document.getElementById('toggle-unattended').click();
    document.getElementById('unattended-pass-input').value = 'måling av skjermen 2027';
    document.getElementById('btn-save-unattended').click();
    return document.getElementById('local-desk-id').textContent;
  })()`);
  await app.evaluate(KEEP_PEER_CONNECTIONS);
  await app.evaluate(WATCH_CONTROL_ARRIVALS);

  browser = await chromium.launch({
    executablePath: pinnedChromium(),
    headless: false,
    args: [...CHROMIUM_ARGS, NO_MDNS],
    env: { ...process.env, DISPLAY: operatorX.display },
  });
  const operator = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  await operator.goto(`${server.origin}/?mode=web`);
  await credentials(operator);
  await operator.evaluate(KEEP_PEER_CONNECTIONS);
  await operator.evaluate(WATCH_CONTROL_SENDS);
  await dial(operator, hostId, 'måling av skjermen 2027');
  await waitForPicture(operator);
  await app.evaluate(WATCH_BRIDGE);
  await app.evaluate(WATCH_INPUT_SOCKET);
  // Playwright's Browser does not tell its process; it is this script's child that runs Chromium
  // (the pinning wrapper execs it).
  const operatorPid = processTree(process.pid).find((pid) => {
    try {
      return /^chrom/.test(readFileSync(`/proc/${pid}/comm`, 'utf8')) && readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1] === String(process.pid);
    } catch {
      return false;
    }
  });

  // 3. Video with the screen changing, then with it still.
  const videoWindow = async () => {
    const [h0, o0] = [await app.evaluate(VIDEO_STATS), await operator.evaluate(VIDEO_STATS)];
    const cpu = await measureCpu(operatorPid ? [app.pid, operatorPid] : [app.pid], () => sleep(FPS_SECONDS * 1000));
    const [h1, o1] = [await app.evaluate(VIDEO_STATS), await operator.evaluate(VIDEO_STATS)];
    const sent = (h1.framesSent - h0.framesSent) / cpu.seconds;
    const received = (o1.framesDecoded - o0.framesDecoded) / cpu.seconds;
    return { cpu, sent, received, host: h1, operator: o1, kbps: ((h1.bytesSent - h0.bytesSent) * 8) / cpu.seconds / 1000 };
  };
  await sleep(3000);  // past the encoder's ramp-up
  if (PHASES.has('video')) {
    // Per pacing poll while the screen changes: a cap below the full rate here is the pacing's fault.
    const movingTrace = app.evaluate(traceSender(250, FPS_SECONDS * 4), { timeoutMs: 120000 });
    const moving = await videoWindow();
    say(`video, screen changing, ${FPS_SECONDS} s: sent ${moving.sent.toFixed(1)} FPS (${moving.host.frameWidth}x${moving.host.frameHeight}, ${moving.host.codec}, ${moving.host.encoder}, limited by ${moving.host.limitation}, ${moving.kbps.toFixed(0)} kbit/s), received ${moving.received.toFixed(1)} FPS`);
    if (PHASES.has('capture')) say(`  sent / capture-only: ${((moving.sent / capture.result.fps) * 100).toFixed(0)} %`);
    say(`  host app ${cores(moving.cpu.cores[0])}, ${((moving.cpu.cores[0] / Math.max(moving.sent, 0.001)) * 1000).toFixed(1)} ms CPU per sent frame; load ${load()}`);
    say(`  host busiest threads: ${threads(moving.cpu.threads)}`);
    if (operatorPid) {
      say(`  operator Chromium ${cores(moving.cpu.cores[1])}, ${((moving.cpu.cores[1] / Math.max(moving.received, 0.001)) * 1000).toFixed(1)} ms CPU per received frame`);
      say(`  operator busiest threads: ${threads(moving.cpu.treeThreads[1])}`);
    }
    {
      const polls = await movingTrace;
      const capped = polls.filter((r) => r.cap !== null && r.cap < 60);
      const counts = polls.map((r) => r.frames).sort((a, b) => a - b);
      const perFrame = polls.filter((r) => r.frames).map((r) => r.bytes / r.frames).sort((a, b) => a - b);
      say(`  pacing while changing: cap below 60 in ${capped.length} of ${polls.length} polls${capped.length ? ` (${capped.map((r) => `${r.t} ms: ${r.cap}`).join(', ')})` : ''}; frames per 250 ms min ${counts[0]} / median ${counts[counts.length >> 1]} / max ${counts.at(-1)}; bytes per frame min ${Math.round(perFrame[0] ?? 0)}`);
    }

    const senderSettings = await app.evaluate(`(() => {
      const sender = window.__pcs.at(-1).getSenders().find((s) => s.track?.kind === 'video');
      const p = sender.getParameters();
      return { contentHint: sender.track.contentHint, degradationPreference: p.degradationPreference, encodings: p.encodings };
    })()`);
    say(`  host sender: ${JSON.stringify(senderSettings)}`);

    // Encoder settings tried on the running session, one after the other (SWEEP=1).
    if (process.env.SWEEP === '1') {
      const variants = [
        { contentHint: 'detail', degradationPreference: 'maintain-resolution', maxFramerate: 60, maxBitrate: 8_000_000 },
        { contentHint: 'detail', degradationPreference: 'maintain-resolution', maxFramerate: 60, maxBitrate: 2_500_000 },
        { contentHint: 'text', degradationPreference: 'maintain-resolution', maxFramerate: 60, maxBitrate: 8_000_000 },
        { contentHint: 'motion', degradationPreference: 'maintain-framerate', maxFramerate: 60, maxBitrate: 8_000_000 },
        { contentHint: 'motion', degradationPreference: 'balanced', maxFramerate: 60, maxBitrate: 4_000_000 },
      ];
      for (const v of variants) {
        await app.evaluate(`import('./webrtc/screen-encoding.js').then((m) => m.applyScreenEncoding(window.__pcs.at(-1), ${JSON.stringify(v)}))`);
        await sleep(4000);
        const w = await videoWindow();
        say(`  sweep ${JSON.stringify(v)}: sent ${w.sent.toFixed(1)} FPS at ${w.host.frameWidth}x${w.host.frameHeight}, limited by ${w.host.limitation}, ${w.kbps.toFixed(0)} kbit/s, host ${cores(w.cpu.cores[0])} (${((w.cpu.cores[0] / Math.max(w.sent, 0.001)) * 1000).toFixed(1)} ms/frame), received ${w.received.toFixed(1)} FPS; load ${load()}`);
      }
      await app.evaluate(`import('./webrtc/screen-encoding.js').then((m) => m.applyScreenEncoding(window.__pcs.at(-1)))`);
    }

    // Per poll of the page's pacing, from the last change on: what the encoder sends once the
    // screen stops, and whether the full rate comes back.
    const tracePolls = Math.ceil((FPS_SECONDS + 6) * 4);
    const trace = app.evaluate(traceSender(250, tracePolls), { timeoutMs: 120000 });
    await stopChild(animator);
    const stoppedAt = Date.now();
    const slowedAfter = await waitFor(() => app.evaluate(SENDER_RATE).then((fps) => fps < 60), { timeout: 30000, interval: 50, what: 'still rate' })
      .then(() => `${Date.now() - stoppedAt} ms`, (err) => err.message);
    await sleep(1000);
    const still = await videoWindow();
    say(`video, screen still (the page capped the rate ${slowedAfter} after the last change), ${FPS_SECONDS} s: sent ${still.sent.toFixed(1)} FPS, received ${still.received.toFixed(1)} FPS, host app ${cores(still.cpu.cores[0])}${operatorPid ? `, operator ${cores(still.cpu.cores[1])}` : ''}`);
    say(`  host busiest threads: ${threads(still.cpu.threads)}`);
    say('  per 250 ms poll from the last change (ms: frames, bytes per frame, key frames, QP, cap):');
    const rows = await trace;
    for (let i = 0; i < rows.length; i += 8) {
      say(`    ${rows.slice(i, i + 8).map((r) => `${r.t}: ${r.frames} f ${r.frames ? Math.round(r.bytes / r.frames) : '-'} B${r.keyFrames ? ` ${r.keyFrames} key` : ''} qp ${r.qp?.toFixed(0) ?? '-'} cap ${r.cap}`).join(' | ')}`);
    }
    // How soon the full rate is back once the screen changes again, or the operator moves.
    const fullRateAfter = async (cause) => {
      const t0 = Date.now();
      await cause();
      return waitFor(() => app.evaluate(SENDER_RATE).then((fps) => fps >= 60), { timeout: 10000, interval: 10, what: 'full rate' })
        .then(() => `${Date.now() - t0} ms`, (err) => err.message);
    };
    const back = await fullRateAfter(async () => {
      animator = animate();
      helpers.push(animator);
      pin(HOST_CPU, animator.pid);
    });
    await stopChild(animator);
    await waitFor(() => app.evaluate(SENDER_RATE).then((fps) => fps < 60), { timeout: 20000, interval: 100, what: 'still rate' }).catch((err) => say(`  ${err.message}`));
    const woken = await fullRateAfter(() => operator.mouse.move(300, 300));
    say(`  full rate back after: the screen changed ${back}, the operator moved the mouse ${woken}`);
    animator = animate();
    helpers.push(animator);
    pin(HOST_CPU, animator.pid);
  }

  // 4. Input: operator event -> host page hands it to the injector (its loopback socket, or the
  // bridge until that is open) -> X pointer.
  if (PHASES.has('input')) {
    const watch = spawn(watcher, [], { env: { ...process.env, DISPLAY: hostX.display }, stdio: ['ignore', 'pipe', 'inherit'] });
    helpers.push(watch);
    pin(OPERATOR_CPU, watch.pid);
    // The watcher's own wake-up on the busy operator core would count as input latency; with a
    // real-time priority it wakes as the X server reports the move (needs root; else it says so).
    let watcherPriority = 'normal priority';
    try {
      execFileSync('chrt', ['-f', '-p', '10', String(watch.pid)], { stdio: 'ignore' });
      watcherPriority = 'real-time priority';
    } catch {
      // Not root: the report names the priority it ran with.
    }
    const seen = [];
    let watching = false;
    readline.createInterface({ input: watch.stdout }).on('line', (l) => {
      if (l === 'ready') { watching = true; return; }
      const [x, y, t] = l.split(' ').map(Number);
      seen.push({ x, y, t });
    });
    await waitFor(() => watching, { what: 'pointer watcher' });
    // The operator's event time: the raw update comes first where the page listens for it; a
    // move's mousemove carries the same time stamp.
    await operator.evaluate(() => {
      window.__moves = [];
      for (const type of ['pointerrawupdate', 'mousemove']) {
        document.getElementById('stream-container').addEventListener(
          type, (e) => window.__moves.push(performance.timeOrigin + e.timeStamp), { capture: true });
      }
    });
    const box = await operator.$eval('#remote-video', (v) => ({ ...v.getBoundingClientRect().toJSON(), vw: v.videoWidth, vh: v.videoHeight }));
    const scale = Math.min(box.width / box.vw, box.height / box.vh);
    const left = box.x + (box.width - box.vw * scale) / 2;
    const top = box.y + (box.height - box.vh * scale) / 2;

    const targets = [];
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
      if (hit) targets.push({ hx, hy, sent, moved: hit.t });
      else lost++;
    }
    const bridgeCalls = await app.evaluate('window.__bridgeCalls');
    const socketSends = await app.evaluate('window.__socketSends');
    const handoffs = [...bridgeCalls.map((c) => ({ ...c, via: 'bridge' })), ...socketSends.map((c) => ({ ...c, via: 'socket' }))]
      .sort((a, b) => a.sent - b.sent);
    const sends = await operator.evaluate(() => window.__sends);
    const arrivals = await app.evaluate('window.__arrivals');
    // Each list comes in the operator's order; for every move seen on the host, the next entry
    // at its pixel is the one that carried it.
    const matcher = (list, positionOf) => {
      let next = 0;
      return (t) => {
        for (let j = next; j < list.length; j++) {
          const { x, y } = positionOf(list[j]);
          if (Math.abs(toPixel(x, SCREEN.width * MONITORS) - t.hx) <= 2 && Math.abs(toPixel(y, SCREEN.height) - t.hy) <= 2) {
            next = j + 1;
            return list[j];
          }
        }
        return null;
      };
    };
    const sendOf = matcher(sends, (e) => e);
    const arrivalOf = matcher(arrivals, (e) => e);
    const handoffOf = matcher(handoffs, (c) => c.event);
    const hops = { total: [], toSend: [], channel: [], toHandoff: [], handoffToX: [], bridge: [], answerToX: [] };
    const via = { bridge: 0, socket: 0 };
    let unmatched = 0;
    for (const t of targets) {
      hops.total.push(t.moved - t.sent);
      const [send, arrival, handoff] = [sendOf(t), arrivalOf(t), handoffOf(t)];
      if (!send || !arrival || !handoff) { unmatched++; continue; }
      via[handoff.via]++;
      hops.toSend.push(send.t - t.sent);
      hops.channel.push(arrival.t - send.t);
      hops.toHandoff.push(handoff.sent - arrival.t);
      hops.handoffToX.push(t.moved - handoff.sent);
      if (handoff.via === 'bridge') {
        hops.bridge.push(handoff.answered - handoff.sent);
        hops.answerToX.push(t.moved - handoff.answered);
      }
    }
    say(`input, ${targets.length} moves seen on the host X display (${lost} not seen${unmatched ? `, ${unmatched} not traced through every hop` : ''}), screen changing; load ${load()}`);
    say(`  handed to the injector over its loopback socket: ${via.socket}, over the bridge: ${via.bridge}; pointer watcher at ${watcherPriority}`);
    say(`  operator event -> host X pointer: ${summary(hops.total)}`);
    say(`  operator event -> operator page sends it on the control channel: ${summary(hops.toSend)}`);
    say(`  sent -> host page receives it (data channel): ${summary(hops.channel)}`);
    say(`  host page receives -> hands it over (socket or bridge): ${summary(hops.toHandoff)}`);
    say(`  handed over -> X pointer moved: ${summary(hops.handoffToX)}`);
    if (hops.bridge.length) {
      say(`  bridge calls only: call -> answered: ${summary(hops.bridge)}`);
      say(`  bridge calls only: answered -> X pointer moved: ${summary(hops.answerToX)} (negative: the pointer moved before the answer arrived)`);
    }
  }
} finally {
  await browser?.close().catch(() => {});
  for (const h of helpers) await stopChild(h);
  await app?.stop();
  await server.close();
  await stopAll();
  await hostX.stop();
  await operatorX.stop();
}
