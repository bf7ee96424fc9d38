// HAProxy in front of a cluster's nodes, with the settings docs/scale-out.md gives, on a free
// loopback port and without TLS. Ended by its PID.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { freePort } from '../support/ports.js';

// Debian installs it outside an ordinary user's PATH.
const binary = ['/usr/sbin/haproxy', '/usr/bin/haproxy'].find((p) => existsSync(p)) ?? 'haproxy';

export function haproxyConfig({ bind, servers }) {
  return `global
    maxconn 1000

defaults
    mode http
    timeout connect 5s
    timeout client  60s
    timeout server  60s
    timeout tunnel  1h
    option http-server-close
    # A connection refused by a node that just died is tried again on another.
    option redispatch
    retries 2

frontend skarvo
    bind ${bind}
    # The client's address as the balancer saw it, whatever the client sent.
    http-request set-header X-Forwarded-For %[src]
    default_backend nodes

backend nodes
    balance leastconn
    option httpchk GET /healthz
    default-server check inter 1s fall 2 rise 2
${servers.map((s, i) => `    server node${i + 1} ${s}`).join('\n')}
`;
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// `nodes`: objects with `port`. Resolves once the proxy accepts connections.
export async function startHaproxy(nodes) {
  const dir = mkdtempSync(path.join(tmpdir(), 'skarvo-haproxy-'));
  const port = await freePort();
  const config = path.join(dir, 'haproxy.cfg');
  writeFileSync(config, haproxyConfig({ bind: `127.0.0.1:${port}`, servers: nodes.map((n) => `127.0.0.1:${n.port}`) }));
  // -db: stay in the foreground, so the PID is the proxy's own.
  const child = spawn(binary, ['-db', '-f', config], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (c) => { log += c; });
  child.stderr.on('data', (c) => { log += c; });
  const endWithUs = () => child.kill('SIGKILL');
  process.once('exit', endWithUs);
  const failed = new Promise((_, reject) => child.once('exit', (code) => reject(new Error(`haproxy exited with ${code}:\n${log}`))));
  const deadline = Date.now() + 15000;
  for (;;) {
    if (await Promise.race([accepts(port), failed])) break;
    if (Date.now() > deadline) throw new Error(`haproxy did not listen on ${port}:\n${log}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    wsUrl: `ws://127.0.0.1:${port}/ws`,
    log: () => log,
    async stop() {
      process.off('exit', endWithUs);
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
