// Glass-to-glass benchmark: how soon, and how often, what changes on the host's screen shows on the
// operator's, for Skarvo and for a scraping VNC server with its web viewer in the same run. A
// program on the host draws content and a frame code per change; a reader polls the operator's own
// X screen (its Chromium is not headless) and notes when each code first shows. Prints figures;
// judges nothing. Needs the built skarvo and skarvo-server; bash bench/session/setup.sh installs the
// VNC side (run as root, or let this script call it).
// Run: node bench/session/glass_bench.mjs
// Environment: HOST_CPUS (0), OPERATOR_CPUS (1), WATCH_CPUS (the operator's), SECONDS (10 per
// window), STILL_SECONDS (20), SETTLE_SECONDS (2, content running before a window), WARMUP_SECONDS
// (5, the box content after a session opens, so no window holds the bitrate's ramp-up), ROUNDS (3, the
// systems' order alternating), SYSTEMS (skarvo,vnc), KINDS (box,small,typing,pointer,scroll,loop,still).
import { execFileSync } from 'node:child_process';
import { randomInt } from 'node:crypto';
import { readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { launchDesktopApp, desktopAppBinary } from '../../tests/e2e/support/desktop-app.js';
import { startXvfb, stopAll, sleep, waitFor, CHROMIUM_ARGS } from '../../tests/e2e/session/lib/processes.js';
import { startServer } from '../../tests/e2e/support/server.js';
import { artifactsDir } from '../../tests/e2e/support/paths.js';
import { stopChild } from '../../tests/e2e/support/xvfb.js';
import { measureCpu, processTree } from './process_cpu.js';
import { machineOf, onCores, onCoresScript } from '../lib/cpu-machine.mjs';
import { KEEP_PEER_CONNECTIONS } from './page_probes.js';
import { compileGlassPrograms, startSource, startWatch } from './glass_programs.mjs';
import { openSkarvo, openVnc } from './glass_systems.mjs';
import { hopFigures, loopFigures, median, pictureFigures } from './glass_figures.mjs';

const env = process.env;
const HOST_CPUS = env.HOST_CPUS ?? '0';
const OPERATOR_CPUS = env.OPERATOR_CPUS ?? '1';
const WATCH_CPUS = env.WATCH_CPUS ?? OPERATOR_CPUS;
const SECONDS = Number(env.SECONDS ?? 10);
const STILL_SECONDS = Number(env.STILL_SECONDS ?? 20);
const SETTLE_SECONDS = Number(env.SETTLE_SECONDS ?? 2);
const WARMUP_SECONDS = Number(env.WARMUP_SECONDS ?? 5);
const ROUNDS = Number(env.ROUNDS ?? 3);
const SYSTEMS = (env.SYSTEMS ?? 'skarvo,vnc').split(',');
const KINDS = (env.KINDS ?? 'box,small,typing,pointer,scroll,loop,still').split(',');
const SCREEN = { width: 1920, height: 1080 };
const NO_MDNS = '--disable-features=WebRtcHideLocalIpsWithMdns';
const PASSWORD = 'måling av skjermen 2027';

for (const s of SYSTEMS) if (!['skarvo', 'vnc'].includes(s)) throw new Error(`unknown system ${s}`);
for (const k of KINDS) if (!['box', 'small', 'typing', 'pointer', 'scroll', 'loop', 'still'].includes(k)) throw new Error(`unknown kind ${k}`);
if (SYSTEMS.includes('vnc')) execFileSync('bash', [path.join(import.meta.dirname, 'setup.sh')], { stdio: 'inherit' });

const load = () => os.loadavg().map((l) => l.toFixed(2)).join(' ');
const pin = (cpus, pid) => execFileSync('taskset', ['-a', '-cp', cpus, String(pid)], { stdio: 'ignore' });
const f = (v, digits = 1) => (Number.isFinite(v) ? v.toFixed(digits) : '-');
const ms = (s) => `${f(s.p50)} / ${f(s.p99)} / ${f(s.max)} ms`;

// The reader's wake-up on a busy core would count as latency; real-time priority needs root.
function realtime(pid) {
  try {
    execFileSync('chrt', ['-f', '-p', '10', String(pid)], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// The operator moves the mouse to a host pixel at a time and waits until the host's answer shows.
async function operatorLoop(system, source, watch, seconds) {
  const samples = [];
  let lost = 0;
  const until = Date.now() + seconds * 1000;
  for (let i = 0; Date.now() < until; i++) {
    const hx = 500 + ((i * 137) % 1200);
    const hy = 150 + ((i * 89) % 800);
    const fromDrawn = source.drawn.length;
    const fromEvents = await system.page.evaluate(() => window.__moves.length);
    await system.page.mouse.move(...system.pagePoint(hx, hy));
    const event = await system.page.evaluate((from) => (window.__moves.length > from ? window.__moves.at(-1) : null), fromEvents);
    const drawn = event && await waitFor(() => source.drawn.slice(fromDrawn).find((d) => Math.abs(d.x - hx) <= 2 && Math.abs(d.y - hy) <= 2),
      { timeout: 1500, interval: 1, what: 'the host pointer' }).catch(() => null);
    const seen = drawn && await waitFor(() => watch.seen.find((s) => s.code === drawn.code && s.t >= drawn.t),
      { timeout: 3000, interval: 1, what: 'the answer on the operator screen' }).catch(() => null);
    if (seen) samples.push({ event, drawn: drawn.t, seen: seen.t });
    else lost++;
    await sleep(5 + (i % 7) * 5); // not in step with the host's frames
  }
  return loopFigures(samples, lost);
}

const hostX = await startXvfb(SCREEN);
const operatorX = await startXvfb(SCREEN);
pin(HOST_CPUS, hostX.pid);
pin(OPERATOR_CPUS, operatorX.pid);
const server = await startServer({ wrap: ['taskset', '-c', OPERATOR_CPUS] });
const programs = compileGlassPrograms();
let app;
let browser;
const results = [];
try {
  console.log(`## Glass-to-glass benchmark (${new Date().toISOString()}, load average at start ${load()})`);
  console.log(`host side (app or VNC server, its Xvfb, the content) on ${machineOf(HOST_CPUS)}; operator Chromium, its Xvfb and the server on ${machineOf(OPERATOR_CPUS)}; reader on CPU ${WATCH_CPUS}; the machine has ${os.cpus().length}`);
  console.log(`${SECONDS} s per window (still: ${STILL_SECONDS} s), content running ${SETTLE_SECONDS} s before it, ${WARMUP_SECONDS} s warm-up per session; ${ROUNDS} rounds of ${SYSTEMS.join(', ')}, order alternating`);

  let hostId;
  if (SYSTEMS.includes('skarvo')) {
    const [appBinary, ...appArgs] = onCores(HOST_CPUS, [desktopAppBinary()], artifactsDir);
    app = await launchDesktopApp({
      display: hostX.display,
      binary: appBinary,
      args: appArgs,
      env: {
        SKARVO_SIGNALING_URL: server.wsUrl,
        QTWEBENGINE_CHROMIUM_FLAGS: [env.QTWEBENGINE_CHROMIUM_FLAGS, NO_MDNS].filter(Boolean).join(' '),
      },
    });
    await app.waitFor('document.getElementById("status-text").textContent === "Sikker tilkobling (DTLS-SRTP AES-256)"');
    hostId = await app.evaluate(`(() => {
      document.getElementById('toggle-unattended').click();
      document.getElementById('unattended-pass-input').value = ${JSON.stringify(PASSWORD)};
      document.getElementById('btn-save-unattended').click();
      return document.getElementById('local-desk-id').textContent;
    })()`);
    await app.evaluate(KEEP_PEER_CONNECTIONS);
  }

  browser = await chromium.launch({
    executablePath: onCoresScript(OPERATOR_CPUS, env.SKARVO_CHROMIUM || '/usr/bin/chromium', path.join(artifactsDir, 'chromium-operator.sh')),
    headless: false,
    args: [...CHROMIUM_ARGS, NO_MDNS, '--kiosk', '--window-position=0,0', `--window-size=${SCREEN.width},${SCREEN.height}`],
    env: { ...env, DISPLAY: operatorX.display },
  });
  const context = await browser.newContext({ viewport: null });
  // Playwright's Browser does not tell its process; it is this script's child (the wrapper execs it).
  const operatorPid = processTree(process.pid).find((pid) => {
    try {
      return /^chrom/.test(readFileSync(`/proc/${pid}/comm`, 'utf8')) && readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1] === String(process.pid);
    } catch {
      return false;
    }
  });

  const open = (name) => (name === 'skarvo'
    ? openSkarvo({ context, server, app, hostId, password: PASSWORD })
    : openVnc({ context, hostDisplay: hostX.display, hostCpus: HOST_CPUS, scratchDir: artifactsDir }));

  async function measure(system, kind, round) {
    const seconds = kind === 'still' ? STILL_SECONDS : SECONDS;
    const source = await startSource(programs.glass_source, hostX.display, HOST_CPUS, kind, [String(randomInt(1, 60000))]);
    try {
      await sleep(SETTLE_SECONDS * 1000);
      const watch = await startWatch(programs.glass_watch, operatorX.display, WATCH_CPUS, system.picture, source.code);
      const watcherPriority = realtime(watch.child.pid);
      try {
        const roles = [['host', system.hostPid], ['hostX', hostX.pid], ['operator', operatorPid], ['bridge', system.bridgePid]].filter(([, pid]) => pid);
        const before = await system.snapshot();
        const t0 = Date.now();
        const cpu = await measureCpu(roles.map(([, pid]) => pid),
          () => (kind === 'loop' ? operatorLoop(system, source, watch, seconds) : sleep(seconds * 1000)));
        const t1 = Date.now();
        const after = await system.snapshot();
        const cores = Object.fromEntries(roles.map(([role], i) => [role, cpu.cores[i]]));
        return {
          system: system.name, kind, round, seconds: cpu.seconds, cores, hostThreads: cpu.threads,
          ...pictureFigures(source.drawn, watch.seen, t0, t1),
          wireMBps: (after.wire - before.wire) / cpu.seconds / 1e6,
          hops: system.name === 'Skarvo' ? hopFigures(before, after, cpu.seconds) : null,
          loop: kind === 'loop' ? cpu.result : null,
          unreadable: watch.polls ? watch.unreadable / watch.polls : NaN,
          watcherPriority,
        };
      } finally {
        await stopChild(watch.child);
      }
    } finally {
      await stopChild(source.child);
    }
  }

  for (let round = 1; round <= ROUNDS; round++) {
    const order = round % 2 ? SYSTEMS : [...SYSTEMS].reverse();
    for (const name of order) {
      const system = await open(name);
      console.log(`\nround ${round}, ${system.name}: picture ${system.picture.width}x${system.picture.height} shown at scale ${f(system.picture.scale, 3)}, host pixel 0,0 at ${f(system.picture.x0, 0)},${f(system.picture.y0, 0)} on the operator screen; load ${load()}`);
      try {
        const warmup = await startSource(programs.glass_source, hostX.display, HOST_CPUS, 'box');
        await sleep(WARMUP_SECONDS * 1000);
        await stopChild(warmup.child);
        for (const kind of KINDS) {
          // A window that shows nothing readable is a result too; the other kinds still run.
          const r = await measure(system, kind, round).catch((err) => {
            console.log(`  ${kind.padEnd(7)} FAILED: ${err.message}`);
            return null;
          });
          if (r) results.push(r);
          if (r) printWindow(r);
        }
      } finally {
        await system.close();
      }
    }
  }
  printSummary(results);
  console.log(`\nload average at the end ${load()}`);
} finally {
  await browser?.close().catch(() => {});
  await app?.stop();
  await server.close();
  await stopAll();
  await hostX.stop();
  await operatorX.stop();
}

function printWindow(r) {
  const c = r.cores;
  let line = `  ${r.kind.padEnd(7)} picture ${ms(r.latency)} (${r.latency.n} codes), shown ${f(r.shownPerSecond)} of ${f(r.drawnPerSecond)} /s, ` +
    `host ${f(c.host, 3)} cores (its X server ${f(c.hostX, 3)}${c.bridge !== undefined ? `, websockify ${f(c.bridge, 3)}` : ''}), ` +
    `operator ${f(c.operator, 3)}, wire ${f(r.wireMBps, 3)} MB/s`;
  if (r.strangers) line += `, ${r.strangers} codes never drawn`;
  if (r.unreadable > 0.05) line += `, ${f(r.unreadable * 100, 0)} % of reads unreadable`;
  if (!r.watcherPriority) line += ' (reader at normal priority)';
  console.log(line);
  if (r.loop) console.log(`          loop: operator event -> seen ${ms(r.loop.full)}; event -> host pointer ${ms(r.loop.input)}; host pointer -> seen ${ms(r.loop.back)} (${r.loop.full.n} moves, ${r.loop.lost} lost)`);
  const h = r.hops;
  if (h) {
    console.log(`          sent ${f(h.sentPerSecond)} FPS (${h.frame}), ${f(h.keyFrames, 0)} key, QP ${f(h.qp)}, ${f(h.bytesPerFrame, 0)} B/frame, encode ${f(h.encodeMs)} ms/frame, pacer ${f(h.pacerMs)} ms/packet, target ${f(h.targetKbps, 0)} kbit/s, available ${f(h.availableKbps, 0)} kbit/s`);
    console.log(`          operator: decoded ${f(h.decodedPerSecond)} FPS, jitter buffer ${f(h.jitterMs)} ms (target ${f(h.jitterTargetMs)}, minimum ${f(h.jitterMinimumMs)}; receiver setting ${h.receiverTarget ?? 'none'}), decode ${f(h.decodeMs)} ms, processing ${f(h.processingMs)} ms, inter-frame ${f(h.interFrameMs)} ms, ${f(h.dropped, 0)} dropped, ${f(h.freezes, 0)} freezes, ${f(h.lost, 0)} packets lost, ${f(h.nacks, 0)} NACKs, ${f(h.keyRequests, 0)} key frame requests`);
  }
}

// Per kind, the median over rounds of each figure, the systems side by side.
function printSummary(all) {
  const names = [...new Set(all.map((r) => r.system))];
  console.log(`\n## Medians over ${ROUNDS} round(s)`);
  const rows = [
    ['picture latency p50 ms', (r) => r.latency.p50],
    ['picture latency p99 ms', (r) => r.latency.p99],
    ['picture latency max ms', (r) => r.latency.max],
    ['source frames shown /s', (r) => r.shownPerSecond],
    ['source frames drawn /s', (r) => r.drawnPerSecond],
    ['host cores', (r) => r.cores.host, 3],
    ['host ms CPU per shown frame', (r) => (r.cores.host / r.shownPerSecond) * 1000],
    ['host X server cores', (r) => r.cores.hostX, 3],
    ['operator cores', (r) => r.cores.operator, 3],
    ['wire MB/s', (r) => r.wireMBps, 3],
    ['loop: event -> seen p50 ms', (r) => r.loop?.full.p50],
    ['loop: event -> seen p99 ms', (r) => r.loop?.full.p99],
    ['loop: event -> host pointer p50 ms', (r) => r.loop?.input.p50],
    ['loop: event -> host pointer p99 ms', (r) => r.loop?.input.p99],
    ['frames sent /s', (r) => r.hops?.sentPerSecond],
    ['encode ms/frame', (r) => r.hops?.encodeMs],
    ['pacer ms/packet', (r) => r.hops?.pacerMs],
    ['key frames', (r) => r.hops?.keyFrames, 0],
    ['QP', (r) => r.hops?.qp],
    ['target kbit/s', (r) => r.hops?.targetKbps, 0],
    ['available kbit/s', (r) => r.hops?.availableKbps, 0],
    ['jitter buffer ms', (r) => r.hops?.jitterMs],
    ['jitter buffer target ms', (r) => r.hops?.jitterTargetMs],
    ['jitter buffer minimum ms', (r) => r.hops?.jitterMinimumMs],
    ['decode ms/frame', (r) => r.hops?.decodeMs],
    ['processing ms/frame', (r) => r.hops?.processingMs],
    ['inter-frame ms', (r) => r.hops?.interFrameMs],
    ['frames dropped', (r) => r.hops?.dropped, 0],
    ['freezes', (r) => r.hops?.freezes, 0],
  ];
  for (const kind of KINDS) {
    console.log(`\n### ${kind}\n\n| | ${names.join(' | ')}${names.length === 2 ? ` | ${names[0]}/${names[1]}` : ''} |\n|---|${names.map(() => '---|').join('')}${names.length === 2 ? '---|' : ''}`);
    for (const [label, pick, digits = 1] of rows) {
      const values = names.map((n) => median(all.filter((r) => r.system === n && r.kind === kind).map(pick)));
      if (values.every((v) => !Number.isFinite(v))) continue;
      const ratio = names.length === 2 && Number.isFinite(values[0]) && Number.isFinite(values[1]) && values[1] !== 0 ? f(values[0] / values[1], 2) : '-';
      console.log(`| ${label} | ${values.map((v) => f(v, digits)).join(' | ')}${names.length === 2 ? ` | ${ratio}` : ''} |`);
    }
  }
}
