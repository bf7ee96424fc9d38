// Run inside a test namespace: gets TURN credentials the way a host does (two devices register,
// one dials the other with its passcode) and asks the relay for a permission to each peer
// address given. Prints one JSON record: what `registered` offered, and each permission's answer.
//   node relay-probe.js WS_URL TURN_HOST TURN_PORT PEER...
import { createHmac, createHash, randomBytes } from 'node:crypto';
import dgram from 'node:dgram';
import WebSocket from 'ws';

const [wsUrl, turnHost, turnPort, ...peers] = process.argv.slice(2);

function device() {
  const ws = new WebSocket(wsUrl);
  const inbox = [];
  const waiting = [];
  ws.on('message', (data) => {
    inbox.push(JSON.parse(String(data)));
    for (const w of waiting.splice(0)) w();
  });
  const next = (type) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${type}`)), 10000);
    const look = () => {
      const i = inbox.findIndex((m) => m.type === type);
      if (i < 0) return waiting.push(look);
      clearTimeout(timer);
      resolve(inbox.splice(i, 1)[0]);
    };
    look();
  });
  const opened = new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  return { ws, next, opened, send: (m) => ws.send(JSON.stringify(m)) };
}

const MAGIC = 0x2112a442;
const ATTR = { username: 0x0006, integrity: 0x0008, error: 0x0009, realm: 0x0014, nonce: 0x0015, peer: 0x0012, transport: 0x0019 };

function attribute(type, value) {
  const padded = Buffer.alloc(4 + Math.ceil(value.length / 4) * 4);
  padded.writeUInt16BE(type, 0);
  padded.writeUInt16BE(value.length, 2);
  value.copy(padded, 4);
  return padded;
}

function xorPeer(address) {
  const v = Buffer.alloc(8);
  v.writeUInt8(1, 1); // IPv4
  v.writeUInt16BE(9 ^ (MAGIC >>> 16), 2);
  address.split('.').forEach((octet, i) => v.writeUInt8(Number(octet) ^ ((MAGIC >>> (24 - 8 * i)) & 0xff), 4 + i));
  return v;
}

// A request with long-term credentials, MESSAGE-INTEGRITY last.
function request(method, attrs, auth) {
  const id = randomBytes(12);
  const body = [...attrs];
  if (auth) {
    body.push(attribute(ATTR.username, Buffer.from(auth.username)), attribute(ATTR.realm, auth.realm), attribute(ATTR.nonce, auth.nonce));
  }
  let payload = Buffer.concat(body);
  const header = (length) => {
    const h = Buffer.alloc(20);
    h.writeUInt16BE(method, 0);
    h.writeUInt16BE(length, 2);
    h.writeUInt32BE(MAGIC, 4);
    id.copy(h, 8);
    return h;
  };
  if (auth) {
    const key = createHash('md5').update(`${auth.username}:${auth.realm}:${auth.password}`).digest();
    const mac = createHmac('sha1', key).update(Buffer.concat([header(payload.length + 24), payload])).digest();
    payload = Buffer.concat([payload, attribute(ATTR.integrity, mac)]);
  }
  return Buffer.concat([header(payload.length), payload]);
}

function parse(msg) {
  const attrs = {};
  for (let at = 20; at + 4 <= msg.length;) {
    const type = msg.readUInt16BE(at);
    const length = msg.readUInt16BE(at + 2);
    attrs[type] = msg.subarray(at + 4, at + 4 + length);
    at += 4 + Math.ceil(length / 4) * 4;
  }
  const error = attrs[ATTR.error];
  return { type: msg.readUInt16BE(0), attrs, code: error ? error.readUInt8(2) * 100 + error.readUInt8(3) : 0 };
}

const socket = dgram.createSocket('udp4');
function exchange(packet) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no answer from the relay')), 5000);
    socket.once('message', (msg) => { clearTimeout(timer); resolve(parse(msg)); });
    socket.send(packet, Number(turnPort), turnHost);
  });
}

const host = device();
const operator = device();
await Promise.all([host.opened, operator.opened]);
const base = { clientId: null, permanentPassword: '', allowUnattended: false, deviceName: 'Skarvo Web Klient' };
host.send({ type: 'register', ...base, password: 'abc234' });
operator.send({ type: 'register', ...base, password: 'zzz999' });
const registered = await host.next('registered');
await operator.next('registered');
operator.send({ type: 'dial', targetId: registered.clientId, password: 'abc234', sdpOffer: { type: 'offer', sdp: 'v=0' }, deviceName: 'probe' });
const incoming = await host.next('incoming_connection');
const turn = (incoming.iceServers ?? []).find((s) => [s.urls].flat().some((u) => u.startsWith('turn:')));

const result = {
  registeredTurn: (registered.iceServers ?? []).some((s) => [s.urls].flat().some((u) => u.startsWith('turn:'))),
  incomingTurn: Boolean(turn),
  permissions: {},
};
if (turn) {
  const transport = attribute(ATTR.transport, Buffer.from([17, 0, 0, 0]));
  const challenge = await exchange(request(0x0003, [transport]));
  const auth = { username: turn.username, password: turn.credential, realm: challenge.attrs[ATTR.realm], nonce: challenge.attrs[ATTR.nonce] };
  const allocated = await exchange(request(0x0003, [transport], auth));
  result.allocated = allocated.type === 0x0103 ? 'ok' : `error ${allocated.code}`;
  for (const peer of peers) {
    const answer = await exchange(request(0x0008, [attribute(ATTR.peer, xorPeer(peer))], auth));
    result.permissions[peer] = answer.type === 0x0108 ? 'ok' : `error ${answer.code}`;
  }
}
console.log(JSON.stringify(result));
socket.close();
host.ws.close();
operator.ws.close();
