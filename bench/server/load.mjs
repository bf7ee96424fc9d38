// Load generator for skarvo-server: opens N WebSocket clients on loopback, registers them, then
// drives dial / answer / candidates / hangup between pairs for a fixed time and prints the figures.
// Usage: node bench/server/load.mjs --server-bin build/bin/skarvo-server --clients 1000 [--seconds 10]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';

const argv = process.argv.slice(2);
const arg = (name, fallback) => { const i = argv.indexOf(`--${name}`); return i >= 0 ? argv[i + 1] : fallback; };
const clients = Number(arg('clients', 1000)) & ~1;
const seconds = Number(arg('seconds', 10));
const candidatesPerSession = Number(arg('candidates', 10));
const serverBin = arg('server-bin', 'build/bin/skarvo-server');
const threads = arg('threads', '2');

const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;
const offer = { type: 'offer', sdp: 'v=0\r\n' + 'a=x\r\n'.repeat(400) };
const answer = { type: 'answer', sdp: 'v=0\r\n' + 'a=y\r\n'.repeat(400) };

const dataDir = mkdtempSync(path.join(tmpdir(), 'skarvo-bench-'));
const server = spawn(serverBin, ['--host', '127.0.0.1', '--port', '0', '--data-dir', dataDir, '--heartbeat-timeout', '600', '--threads', threads], { stdio: ['ignore', 'pipe', 'pipe'] });
const cleanup = () => { try { process.kill(server.pid, 'SIGTERM'); } catch {} rmSync(dataDir, { recursive: true, force: true }); };
process.on('exit', cleanup);
const port = await new Promise((resolve, reject) => {
  let log = '';
  server.stdout.on('data', (c) => { if (log !== null) { log += c; const m = /127\.0\.0\.1:(\d+)/.exec(log); if (m) { log = null; resolve(Number(m[1])); } } });
  server.stderr.on('data', () => {});
  server.once('exit', (code) => reject(new Error(`server exited with ${code}`)));
});
const rssIdle = rssKiB(server.pid);

// Spread the clients over several source addresses so loopback ephemeral ports do not run out.
class Peer {
  constructor(i) { this.i = i; this.handlers = new Map(); }
  open() {
    return new Promise((resolve, reject) => {
      this.ws = new WebSocket(`ws://127.0.0.1:${port}/ws`, { localAddress: `127.0.${10 + (this.i % 200)}.${1 + (this.i % 250)}`, perMessageDeflate: false });
      this.ws.once('error', reject);
      this.ws.on('message', (d) => { const m = JSON.parse(d); const h = this.handlers.get(m.type); if (h) h(m); });
      this.ws.once('open', () => {
        this.handlers.set('registered', (m) => { this.id = m.clientId; resolve(); });
        this.send({ type: 'register', clientId: null, password: `pw${this.i}`, permanentPassword: '', allowUnattended: false, deviceName: 'bench' });
      });
    });
  }
  send(m) { this.ws.send(JSON.stringify(m)); }
}

const peers = Array.from({ length: clients }, (_, i) => new Peer(i));
const t0 = now();
for (let i = 0; i < peers.length; i += 500) await Promise.all(peers.slice(i, i + 500).map((p) => p.open()));
const connectSeconds = (now() - t0) / 1000;
await sleep(500);
const rssConnected = rssKiB(server.pid);

// Traffic: each pair loops dial -> answer -> candidates both ways -> hangup until time is up.
const latencies = [];
let relayed = 0;
let stop = false;
function runPair(op, host) {
  return new Promise((resolve) => {
    let received = 0;
    const onCandidate = (m) => {
      latencies.push(now() - m.candidate.sentAt);
      relayed++;
      if (++received === 2 * candidatesPerSession) {
        op.send({ type: 'hangup', targetId: host.id, reason: 'bench' });
      }
    };
    host.handlers.set('incoming_connection', (m) => {
      relayed++;
      host.send({ type: 'dial_answer', targetId: m.fromId, accepted: true, sdpAnswer: answer });
    });
    op.handlers.set('dial_response', (m) => {
      relayed++;
      if (!m.success) throw new Error(`dial refused: ${m.reason}`);
      for (let k = 0; k < candidatesPerSession; k++) {
        op.send({ type: 'ice_candidate', targetId: host.id, candidate: { candidate: `candidate:${k} 1 udp 1 127.0.0.1 ${5000 + k} typ host`, sdpMid: '0', sentAt: now() } });
        host.send({ type: 'ice_candidate', targetId: op.id, candidate: { candidate: `candidate:${k} 1 udp 1 127.0.0.1 ${6000 + k} typ host`, sdpMid: '0', sentAt: now() } });
      }
    });
    op.handlers.set('ice_candidate', onCandidate);
    host.handlers.set('ice_candidate', onCandidate);
    host.handlers.set('session_ended', () => {
      relayed++;
      received = 0;
      if (stop) return resolve();
      op.send({ type: 'dial', targetId: host.id, password: `pw${host.i}`, sdpOffer: offer, deviceName: 'bench' });
    });
    op.send({ type: 'dial', targetId: host.id, password: `pw${host.i}`, sdpOffer: offer, deviceName: 'bench' });
  });
}
const t1 = now();
setTimeout(() => { stop = true; }, seconds * 1000);
const pairs = [];
for (let i = 0; i < peers.length; i += 2) pairs.push(runPair(peers[i], peers[i + 1]));
await Promise.all(pairs);
const trafficSeconds = (now() - t1) / 1000;
const rssTraffic = rssKiB(server.pid);

latencies.sort((a, b) => a - b);
const pct = (p) => latencies[Math.min(latencies.length - 1, Math.floor(p * latencies.length))].toFixed(2);
console.log(JSON.stringify({
  clients,
  connectionsHeld: peers.filter((p) => p.ws.readyState === WebSocket.OPEN).length,
  connectSeconds: Number(connectSeconds.toFixed(2)),
  serverRssIdleMiB: Number((rssIdle / 1024).toFixed(1)),
  serverRssConnectedMiB: Number((rssConnected / 1024).toFixed(1)),
  serverRssAfterTrafficMiB: Number((rssTraffic / 1024).toFixed(1)),
  rssPerConnectionKiB: Number(((rssConnected - rssIdle) / clients).toFixed(1)),
  relayedMessages: relayed,
  relayedPerSecond: Math.round(relayed / trafficSeconds),
  candidateLatencyP50ms: Number(pct(0.5)),
  candidateLatencyP99ms: Number(pct(0.99)),
}));
for (const p of peers) p.ws.terminate();
process.exit(0);
