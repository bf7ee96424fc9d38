// Speaks to a skarvo-server (see ../support/server.js) with real WebSocket clients.
import WebSocket from 'ws';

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

  static async connect(t, server, { localAddress, headers } = {}) {
    // Servers under test over TLS have a self-signed certificate.
    const ws = new WebSocket(server.wsUrl, { localAddress, headers, rejectUnauthorized: false });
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
      // An expired waiter must go, or it would take a later frame that a newer waiter expects.
      const waiter = () => (take() ? (clearTimeout(timer), true) : false);
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`no "${type}" within ${timeoutMs} ms; inbox: ${JSON.stringify(this.inbox)}`));
      }, timeoutMs);
      this.waiters.push(waiter);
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
