// Load generator for skarvo-server: opens N WebSocket clients on loopback, registers them, then
// drives dial / answer / candidates / hangup between pairs for a fixed time and prints the figures.
// Usage: node bench/server/load.mjs [--clients 1000] [--seconds 10] [--candidates 10] [--threads 2]
//   [--server-bin PATH] (default: $SKARVO_BUILD_DIR/bin/skarvo-server)
import { readFileSync, readdirSync } from 'node:fs';
import WebSocket from 'ws';
import { startServer } from '../../tests/e2e/support/server.js';
import { Peer, runPairs, percentile, now } from '../lib/signaling-pairs.mjs';

const argv = process.argv.slice(2);
const arg = (name, fallback) => { const i = argv.indexOf(`--${name}`); return i >= 0 ? argv[i + 1] : fallback; };
const clients = Number(arg('clients', 1000)) & ~1;
const seconds = Number(arg('seconds', 10));
const candidatesPerSession = Number(arg('candidates', 10));
const serverBin = arg('server-bin');
const threads = arg('threads', '2');

const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// CPU seconds (user + system) of each of a process's threads, by thread ID.
const threadCpu = (pid) => new Map(readdirSync(`/proc/${pid}/task`).map((tid) => {
  const f = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8').split(') ')[1].split(' ');
  return [tid, (Number(f[11]) + Number(f[12])) / 100];
}));

// No browser gathers candidates here, so the server's built-in STUN address is never used.
const server = await startServer({
  binary: serverBin,
  keepDefaultStun: true,
  // Capacity is measured here, not the ration of new IDs, which would hold the clients back.
  args: ['--heartbeat-timeout', '600', '--threads', threads, '--new-ids-per-second', '1000000', '--new-ids-per-hour', '1000000'],
});
const serverPid = server.child.pid;
const rssIdle = rssKiB(serverPid);

// Spread the clients over several source addresses so loopback ephemeral ports do not run out.
const peers = Array.from({ length: clients }, (_, i) => new Peer(server.wsUrl, i, { localAddress: `127.0.${10 + (i % 200)}.${1 + (i % 250)}` }));
const t0 = now();
const cpuBefore = threadCpu(serverPid);
for (let i = 0; i < peers.length; i += 500) await Promise.all(peers.slice(i, i + 500).map((p) => p.open()));
const connectSeconds = (now() - t0) / 1000;
// The registrations' CPU in all, and on the busiest thread (a network thread).
const registrationCpu = [...threadCpu(serverPid)].map(([tid, s]) => s - (cpuBefore.get(tid) ?? 0));
const perRegistrationUs = (s) => Number(((s * 1e6) / clients).toFixed(1));
await sleep(500);
const rssConnected = rssKiB(serverPid);

const pairs = [];
for (let i = 0; i < peers.length; i += 2) pairs.push([peers[i], peers[i + 1]]);
const { relayed, elapsed: trafficSeconds, latencies } = await runPairs(pairs, { seconds, candidatesPerSession });
const rssTraffic = rssKiB(serverPid);

console.log(JSON.stringify({
  clients,
  connectionsHeld: peers.filter((p) => p.ws.readyState === WebSocket.OPEN).length,
  connectSeconds: Number(connectSeconds.toFixed(2)),
  registrationCpuUs: perRegistrationUs(registrationCpu.reduce((a, b) => a + b, 0)),
  registrationCpuUsBusiestThread: perRegistrationUs(Math.max(...registrationCpu)),
  serverRssIdleMiB: Number((rssIdle / 1024).toFixed(1)),
  serverRssConnectedMiB: Number((rssConnected / 1024).toFixed(1)),
  serverRssAfterTrafficMiB: Number((rssTraffic / 1024).toFixed(1)),
  rssPerConnectionKiB: Number(((rssConnected - rssIdle) / clients).toFixed(1)),
  relayedMessages: relayed,
  relayedPerSecond: Math.round(relayed / trafficSeconds),
  candidateLatencyP50ms: percentile(latencies, 0.5),
  candidateLatencyP99ms: percentile(latencies, 0.99),
}));
for (const p of peers) p.ws.terminate();
await server.close();
process.exit(0);
