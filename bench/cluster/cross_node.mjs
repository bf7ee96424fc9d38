// Relayed signaling across nodes against one node, in the same run: starts redis-server, a plain
// node, and two nodes sharing the Redis; drives pairs through dial -> answer -> candidates both
// ways -> hangup, over and over, and prints relayed messages/s, candidate latency and the Redis
// commands it took per layout, with the machine's load average.
// Usage: node bench/cluster/cross_node.mjs [--server-bin build/bin/skarvo-server] [--pairs 100] [--seconds 5]
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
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
async function redisCommands() {
  const { stdout } = await promisify(execFile)('redis-cli', ['-p', String(redisPort), 'INFO', 'stats']);
  return Number(/total_commands_processed:(\d+)/.exec(stdout)[1]);
}

async function startRedis() {
  const port = await freePort();
  redisPort = port;
  const child = spawn('redis-server', ['--port', String(port), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no'], { stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  await waitFor(child, /Ready to accept connections/);
  return `redis://127.0.0.1:${port}`;
}

async function startNode(extra = []) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'skarvo-bench-'));
  dirs.push(dataDir);
  const child = spawn(serverBin, ['--host', '127.0.0.1', '--port', '0', '--data-dir', dataDir, '--heartbeat-timeout', '600', '--threads', '1', '--log-level', 'warn',
    '--new-ids-per-second', '1000000', '--new-ids-per-hour', '1000000', ...extra], { stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  // At warn level the listening line is not printed: find the port through /proc instead.
  await sleep(300);
  for (let i = 0; i < 100; i++) {
    const port = await listeningPort(child.pid);
    if (port) return port;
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

async function measure(label, operatorPort, hostPort) {
  const pairs = [];
  for (let i = 0; i < pairCount; i++) {
    pairs.push([new Peer(`ws://127.0.0.1:${operatorPort}/ws`, 2 * i), new Peer(`ws://127.0.0.1:${hostPort}/ws`, 2 * i + 1)]);
  }
  await Promise.all(pairs.flat().map((p) => p.open()));
  const commandsBefore = await redisCommands();
  const { relayed, elapsed, latencies } = await runPairs(pairs, { seconds });
  // The nodes' liveness beats (2 a second each) are in this count too.
  const redisCommandsPerSecond = Math.round(((await redisCommands()) - commandsBefore) / elapsed);
  for (const p of pairs.flat()) p.ws.terminate();
  console.log(JSON.stringify({
    layout: label,
    pairs: pairCount,
    relayedPerSecond: Math.round(relayed / elapsed),
    candidateLatencyP50ms: percentile(latencies, 0.5),
    candidateLatencyP99ms: percentile(latencies, 0.99),
    redisCommandsPerSecond,
    load1: Number(loadavg()[0].toFixed(1)),
  }));
}

const redisUrl = await startRedis();
const single = await startNode();
const a = await startNode(['--redis-url', redisUrl]);
const b = await startNode(['--redis-url', redisUrl]);
await sleep(1000);
await measure('one node, no Redis', single, single);
await measure('cluster, both devices on one node', a, a);
await measure('cluster, devices on two nodes', a, b);
process.exit(0);
