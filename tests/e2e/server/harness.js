// Starts the real skarvo-server on a free loopback port and speaks to it with real WebSocket
// clients. Every server is killed by its PID when the test that started it ends.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';

const buildDir = process.env.SKARVO_BUILD_DIR ?? path.resolve('build');
export const serverBinary = path.join(buildDir, 'bin', 'skarvo-server');

export async function startServer(t, args = [], { env = {} } = {}) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'skarvo-server-test-'));
  const dataArgs = args.includes('--data-dir') ? [] : ['--data-dir', dataDir];
  const child = spawn(serverBinary, ['--host', '127.0.0.1', '--port', '0', ...dataArgs, ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  const port = await new Promise((resolve, reject) => {
    const onData = (chunk) => {
      log += chunk;
      const m = /listening on https?:\/\/127\.0\.0\.1:(\d+)/.exec(log);
      if (m) resolve(Number(m[1]));
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.once('exit', (code) => reject(new Error(`skarvo-server exited with ${code} before listening:\n${log}`)));
    setTimeout(() => reject(new Error(`skarvo-server did not start in time:\n${log}`)), 10000);
  });
  const server = {
    port,
    dataDir,
    child,
    url: `http://127.0.0.1:${port}`,
    wsUrl: `ws://127.0.0.1:${port}/ws`,
    log: () => log,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        process.kill(child.pid, 'SIGTERM');
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
  t.after(() => server.stop());
  return server;
}

// One signaling client: records every frame it receives, in order.
export class Client {
  constructor(ws) {
    this.ws = ws;
    this.inbox = [];
    this.waiters = [];
    this.closed = new Promise((resolve) => ws.once('close', (code, reason) => resolve({ code, reason: String(reason) })));
    ws.on('message', (data) => {
      let msg;
      try { msg = JSON.parse(String(data)); } catch { msg = { unparsable: String(data) }; }
      this.inbox.push(msg);
      this.waiters = this.waiters.filter((w) => !w());
    });
  }

  static async connect(t, server, { localAddress } = {}) {
    const ws = new WebSocket(server.wsUrl, { localAddress });
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    const client = new Client(ws);
    t.after(() => ws.terminate());
    return client;
  }

  // Connects and registers; resolves to the client with `.id` set from `registered`.
  static async register(t, server, fields = {}, options = {}) {
    const client = await Client.connect(t, server, options);
    client.send({ type: 'register', clientId: null, password: 'abc234', permanentPassword: '', allowUnattended: false, deviceName: 'Skarvo Mac Desktop', ...fields });
    const reg = await client.next('registered');
    client.id = reg.clientId;
    client.registered = reg;
    return client;
  }

  send(msg) { this.ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg)); }

  // The first not yet taken frame of this type.
  next(type, timeoutMs = 3000) {
    return new Promise((resolve, reject) => {
      const take = () => {
        const i = this.inbox.findIndex((m) => m.type === type);
        if (i < 0) return false;
        resolve(this.inbox.splice(i, 1)[0]);
        return true;
      };
      if (take()) return;
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== take);
        reject(new Error(`no "${type}" within ${timeoutMs} ms; inbox: ${JSON.stringify(this.inbox)}`));
      }, timeoutMs);
      this.waiters.push(() => (take() ? (clearTimeout(timer), true) : false));
    });
  }

  // Waits a little and returns every frame that arrived and was not taken.
  async drain(ms = 300) {
    await new Promise((r) => setTimeout(r, ms));
    return this.inbox.splice(0);
  }
}

export const offer = { type: 'offer', sdp: 'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n' };
export const answer = { type: 'answer', sdp: 'v=0\r\no=- 3 4 IN IP4 127.0.0.1\r\n' };
export const candidate = { candidate: 'candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'abcd' };
