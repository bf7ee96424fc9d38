// Talks to the account API and signaling of a skarvo-server (see ../support/server.js).
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';

export async function makeDataDir() {
  return mkdtemp(path.join(os.tmpdir(), 'skarvo-accounts-e2e-'));
}

export async function removeDir(dir) {
  await rm(dir, { recursive: true, force: true });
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
