// Signaling traffic for the server benchmarks: WebSocket clients that register, and operator/host
// pairs that loop dial -> answer -> candidates both ways -> hangup until the time is up, counting
// every frame the server delivered and each candidate's latency through the server.
import WebSocket from 'ws';

export const now = () => Number(process.hrtime.bigint()) / 1e6;

const OFFER = { type: 'offer', sdp: 'v=0\r\n' + 'a=x\r\n'.repeat(400) };
const ANSWER = { type: 'answer', sdp: 'v=0\r\n' + 'a=y\r\n'.repeat(400) };

// One client; `i` makes its passcode, localAddress spreads clients over loopback source addresses.
export class Peer {
  constructor(wsUrl, i, { localAddress } = {}) {
    this.wsUrl = wsUrl;
    this.i = i;
    this.localAddress = localAddress;
    this.handlers = new Map();
  }

  open() {
    return new Promise((resolve, reject) => {
      this.ws = new WebSocket(this.wsUrl, { localAddress: this.localAddress, perMessageDeflate: false });
      this.ws.once('error', reject);
      this.ws.on('message', (data) => {
        const message = JSON.parse(data);
        this.handlers.get(message.type)?.(message);
      });
      this.ws.once('open', () => {
        this.handlers.set('registered', (m) => {
          this.id = m.clientId;
          resolve();
        });
        this.send({ type: 'register', clientId: null, password: `pw${this.i}`, permanentPassword: '', allowUnattended: false, deviceName: 'bench' });
      });
    });
  }

  send(message) {
    this.ws.send(JSON.stringify(message));
  }
}

// Drives every [operator, host] pair for `seconds`; resolves with the relayed frame count, the
// elapsed seconds and the candidate latencies in ms, sorted.
export async function runPairs(pairs, { seconds, candidatesPerSession = 10 }) {
  const latencies = [];
  let relayed = 0;
  let stop = false;
  const candidate = (k, port) => ({ candidate: `candidate:${k} 1 udp 1 127.0.0.1 ${port + k} typ host`, sdpMid: '0', sentAt: now() });

  const runPair = ([op, host]) =>
    new Promise((resolve, reject) => {
      let received = 0;
      const dial = () => op.send({ type: 'dial', targetId: host.id, password: `pw${host.i}`, sdpOffer: OFFER, deviceName: 'bench' });
      const onCandidate = (m) => {
        latencies.push(now() - m.candidate.sentAt);
        relayed++;
        if (++received === 2 * candidatesPerSession) op.send({ type: 'hangup', targetId: host.id, reason: 'bench' });
      };
      host.handlers.set('incoming_connection', (m) => {
        relayed++;
        host.send({ type: 'dial_answer', targetId: m.fromId, accepted: true, sdpAnswer: ANSWER });
      });
      op.handlers.set('dial_response', (m) => {
        relayed++;
        if (!m.success) return reject(new Error(`dial from ${op.id} to ${host.id} refused: ${m.reason}`));
        for (let k = 0; k < candidatesPerSession; k++) {
          op.send({ type: 'ice_candidate', targetId: host.id, candidate: candidate(k, 5000) });
          host.send({ type: 'ice_candidate', targetId: op.id, candidate: candidate(k, 6000) });
        }
      });
      op.handlers.set('ice_candidate', onCandidate);
      host.handlers.set('ice_candidate', onCandidate);
      host.handlers.set('session_ended', () => {
        relayed++;
        received = 0;
        if (stop) resolve();
        else dial();
      });
      dial();
    });

  const started = now();
  const timer = setTimeout(() => {
    stop = true;
  }, seconds * 1000);
  try {
    await Promise.all(pairs.map(runPair));
  } finally {
    clearTimeout(timer);
  }
  latencies.sort((a, b) => a - b);
  return { relayed, elapsed: (now() - started) / 1000, latencies };
}

// The p-quantile (0..1) of sorted values, to two decimals.
export function percentile(sorted, p) {
  if (sorted.length === 0) return null;
  return Number(sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))].toFixed(2));
}
