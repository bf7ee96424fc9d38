// Starts the real skarvo-server on a free loopback port for the account tests, and talks to it.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { serverBinary } from '../support/page-server.js';
import { freePort } from '../support/ports.js';

export async function makeDataDir() {
  return mkdtemp(path.join(os.tmpdir(), 'skarvo-accounts-e2e-'));
}

export async function removeDir(dir) {
  await rm(dir, { recursive: true, force: true });
}

// dataDir is kept by the caller so a restarted server can open the same files.
export async function startServer({ dataDir, args = [], port } = {}) {
  const usePort = port ?? (await freePort());
  const child = spawn(
    serverBinary(),
    ['--host', '127.0.0.1', '--port', String(usePort), '--data-dir', dataDir, ...args],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let log = '';
  const keep = (chunk) => {
    log = (log + chunk).slice(-20000);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const origin = `http://127.0.0.1:${usePort}`;
  const exited = new Promise((resolve) => child.once('exit', resolve));

  const deadline = Date.now() + 20000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`skarvo-server exited with ${child.exitCode}:\n${log}`);
    try {
      const res = await fetch(`${origin}/healthz`);
      await res.arrayBuffer();
      if (res.ok) break;
    } catch {
      /* not listening yet */
    }
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`skarvo-server did not start in time:\n${log}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }

  const running = () => child.exitCode === null && child.signalCode === null;
  return {
    origin,
    port: usePort,
    child,
    log: () => log,
    async kill9() {
      if (running()) child.kill('SIGKILL');
      await exited;
    },
    async stop() {
      if (running()) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
}

// One API call; answers { status, body } with body parsed as JSON (null when it is not JSON).
export async function api(origin, method, apiPath, { body, token, headers = {} } = {}) {
  const res = await fetch(`${origin}${apiPath}`, {
    method,
    headers: {
      'Content-Type': 'application/json',
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...headers,
    },
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let parsed = null;
  try {
    parsed = JSON.parse(text);
  } catch {
    /* left null */
  }
  return { status: res.status, body: parsed, headers: res.headers };
}

let counter = 0;
export function uniqueEmail(prefix = 'bruker') {
  counter += 1;
  return `${prefix}-${process.pid}-${Date.now()}-${counter}@example.no`;
}

export async function registerUser(origin, { name = 'Kari Nordmann', email = uniqueEmail(), password = 'hemmelig-passord' } = {}) {
  const r = await api(origin, 'POST', '/api/auth/register', { body: { name, email, password } });
  if (r.status !== 201) throw new Error(`register failed: ${r.status} ${JSON.stringify(r.body)}`);
  return { token: r.body.token, user: r.body.user, email, password };
}

// A signaling client registered on /ws; resolves once the server has assigned its ID.
export function registerSignaling(port, { clientId = null, deviceName = 'Skarvo Mac Desktop', password = 'abc234', permanentPassword = '', allowUnattended = false } = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
    const timer = setTimeout(() => {
      ws.terminate();
      reject(new Error('no registered answer'));
    }, 10000);
    ws.on('open', () =>
      ws.send(JSON.stringify({ type: 'register', clientId, password, permanentPassword, allowUnattended, deviceName })),
    );
    ws.on('message', (data) => {
      const msg = JSON.parse(String(data));
      if (msg.type === 'registered') {
        clearTimeout(timer);
        resolve({ ws, id: msg.clientId });
      }
    });
    ws.on('error', (err) => {
      clearTimeout(timer);
      reject(err);
    });
  });
}

export async function waitFor(check, { timeoutMs = 10000, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
