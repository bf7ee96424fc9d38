// Relayed signaling across nodes against one node, in the same run: starts redis-server, a plain
// node, and two nodes sharing the Redis; drives pairs through dial -> answer -> candidates both
// ways -> hangup, over and over, and prints relayed messages/s, candidate latency and the Redis
// commands it took per layout, the CPU each process spent per relayed message, and the machine's
// load average. Each layout runs twice: whole sessions (10 candidates each way) and relay-heavy
// sessions (--candidates each way), whose cost is nearly all relaying.
// Usage: node bench/cluster/cross_node.mjs [--server-bin build/bin/skarvo-server] [--pairs 100]
//   [--seconds 5] [--candidates 500] [--cores NODE_A,NODE_B,REDIS]
// With --cores every node and Redis are pinned (the single node shares NODE_A's core); pin the
// benchmark itself with taskset.
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { promisify } from 'node:util';
import path from 'node:path';
import { freePort } from '../../tests/e2e/support/ports.js';
import { Peer, runPairs, percentile } from '../lib/signaling-pairs.mjs';

const argv = process.argv.slice(2);
const arg = (name, fallback) => { const i = argv.indexOf(`--${name}`); return i >= 0 ? argv[i + 1] : fallback; };
const serverBin = arg('server-bin', path.join(process.env.SKARVO_BUILD_DIR ?? 'build', 'bin', 'skarvo-server'));
const pairCount = Number(arg('pairs', 100));
const seconds = Number(arg('seconds', 5));
const relayCandidates = Number(arg('candidates', 500));
const cores = arg('cores', '').split(',').filter(Boolean);
const pinned = (core, command, args) => (core === undefined ? [command, args] : ['taskset', ['-c', core, command, ...args]]);
const ticksPerSecond = 100;
// User + system CPU seconds of a process and all its threads.
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const children = [];
const dirs = [];
process.on('exit', () => {
  for (const c of children) try { process.kill(c.pid, 'SIGKILL'); } catch { /* already gone */ }
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

function waitFor(child, pattern) {
  return new Promise((resolve, reject) => {
    let log = '';
    const on = (c) => { log += c; const m = pattern.exec(log); if (m) resolve(m); };
    child.stdout.on('data', on);
    child.stderr.on('data', on);
    child.once('exit', (code) => reject(new Error(`exited with ${code}:\n${log}`)));
  });
}

let redisPort;
let redisPid;
async function redisCommands() {
  const { stdout } = await promisify(execFile)('redis-cli', ['-p', String(redisPort), 'INFO', 'stats']);
  return Number(/total_commands_processed:(\d+)/.exec(stdout)[1]);
}

async function startRedis() {
  const port = await freePort();
  redisPort = port;
  const child = spawn(...pinned(cores[2], 'redis-server', ['--port', String(port), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no']), { stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  redisPid = child.pid;
  await waitFor(child, /Ready to accept connections/);
  return `redis://127.0.0.1:${port}`;
}

async function startNode(core, extra = []) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'skarvo-bench-'));
  dirs.push(dataDir);
  const child = spawn(...pinned(core, serverBin, ['--host', '127.0.0.1', '--port', '0', '--data-dir', dataDir, '--heartbeat-timeout', '600', '--threads', '1', '--log-level', 'warn',
    '--new-ids-per-second', '1000000', '--new-ids-per-hour', '1000000', ...extra]), { stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  // At warn level the listening line is not printed: find the port through /proc instead.
  await sleep(300);
  for (let i = 0; i < 100; i++) {
    const port = await listeningPort(child.pid);
    if (port) return { port, pid: child.pid };
    await sleep(100);
  }
  throw new Error('node did not start');
}

async function listeningPort(pid) {
  const { readFileSync, readdirSync, readlinkSync } = await import('node:fs');
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try { const m = /socket:\[(\d+)\]/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`)); if (m) inodes.add(m[1]); } catch { /* the descriptor closed meanwhile */ }
  }
  for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f[3] === '0A' && inodes.has(f[9])) return parseInt(f[1].split(':')[1], 16);
  }
  return null;
}

async function measure(label, operator, host, candidatesPerSession) {
  const pairs = [];
  for (let i = 0; i < pairCount; i++) {
    // Each pair from its own loopback address: a node hands one address only so many new IDs.
    const localAddress = `127.0.${4 + Math.floor(i / 250)}.${1 + (i % 250)}`;
    pairs.push([
      new Peer(`ws://127.0.0.1:${operator.port}/ws`, 2 * i, { localAddress }),
      new Peer(`ws://127.0.0.1:${host.port}/ws`, 2 * i + 1, { localAddress }),
    ]);
  }
  await Promise.all(pairs.flat().map((p) => p.open()));
  const pids = [...new Set([operator.pid, host.pid]), ...(label.startsWith('cluster') ? [redisPid] : [])];
  const commandsBefore = await redisCommands();
  const cpuBefore = pids.map(cpuSeconds);
  const { relayed, elapsed, latencies } = await runPairs(pairs, { seconds, candidatesPerSession });
  const cpu = pids.map((pid, i) => cpuSeconds(pid) - cpuBefore[i]);
  // The nodes' liveness beats (2 a second each) are in this count too.
  const redisCommandsPerSecond = Math.round(((await redisCommands()) - commandsBefore) / elapsed);
  for (const p of pairs.flat()) p.ws.terminate();
  const perMessageUs = (s) => Number(((s * 1e6) / relayed).toFixed(2));
  console.log(JSON.stringify({
    layout: label,
    pairs: pairCount,
    candidatesEachWay: candidatesPerSession,
    relayedPerSecond: Math.round(relayed / elapsed),
    candidateLatencyP50ms: percentile(latencies, 0.5),
    candidateLatencyP99ms: percentile(latencies, 0.99),
    redisCommandsPerSecond,
    // Per process: the node(s), then Redis; and all of them together.
    cpuUsPerMessage: cpu.map(perMessageUs),
    cpuUsPerMessageTotal: perMessageUs(cpu.reduce((a, b) => a + b, 0)),
    coresBusy: cpu.map((s) => Number((s / elapsed).toFixed(2))),
    load1: Number(loadavg()[0].toFixed(1)),
  }));
}

const redisUrl = await startRedis();
const single = await startNode(cores[0]);
const a = await startNode(cores[0], ['--redis-url', redisUrl]);
const b = await startNode(cores[1], ['--redis-url', redisUrl]);
await sleep(1000);
console.log(JSON.stringify({ cores: cores.length ? cores : 'not pinned', load1: Number(loadavg()[0].toFixed(1)) }));
for (const candidates of [10, relayCandidates]) {
  await measure('one node, no Redis', single, single, candidates);
  await measure('cluster, both devices on one node', a, a, candidates);
  await measure('cluster, devices on two nodes', a, b, candidates);
}
process.exit(0);
