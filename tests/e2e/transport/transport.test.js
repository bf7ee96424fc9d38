// Two Chromium pages, an operator and a host, drive WebRtcManager through the real
// skarvo-server on loopback.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startStaticServer, launchBrowser, openPeer } from './harness.js';
import { startServer } from '../support/server.js';
import { artifactsSubdir, sourceDir } from '../support/paths.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const WEB_NAME = 'Skarvo Web Klient';
const DESKTOP_NAME = 'Skarvo Mac Desktop';
const READY = { status: 'ready', text: 'Sikker tilkobling (DTLS-SRTP AES-256)' };

let server;
let statics;
let browser;
let peers = [];

before(async () => {
  statics = await startStaticServer({ '/page/': path.join(sourceDir, 'page'), '/fixture/': path.join(here, 'fixture') });
  server = await startServer({ args: ['--allowed-origin', statics.origin] });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await statics?.close();
  if (server) writeFileSync(path.join(artifactsSubdir(), 'transport-server.log'), server.log());
  await server?.close();
});

// Keeps each test's console lines and callback log, then closes its pages.
afterEach(async (t) => {
  const artifactsDir = artifactsSubdir();
  const safe = t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 60);
  for (const p of peers) {
    const state = await p.page.evaluate(() => JSON.stringify(window.peer.log, null, 1)).catch((e) => String(e));
    writeFileSync(path.join(artifactsDir, `transport-${safe}-${p.label}.txt`), p.consoleLines.join('\n') + '\n\n' + state);
  }
  await Promise.all(peers.map((p) => p.close()));
  peers = [];
});

async function peer(label, options) {
  const p = await openPeer(browser, `${statics.origin}/fixture/peer.html`, label);
  peers.push(p);
  await p.page.evaluate((o) => window.peer.start(o), { signalingUrl: server.wsUrl, ...options });
  await waitFor(p, (n) => window.peer.log.registered.length >= n, 1);
  p.id = await p.page.evaluate(() => window.peer.log.registered.at(-1));
  return p;
}

function waitFor(p, fn, arg, timeout = 20000) {
  return p.page.waitForFunction(fn, arg, { timeout, polling: 50 });
}

// Polls `check` until it returns something truthy, for states the pages reach in their own time.
async function eventually(check, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const read = (p, fn, arg) => p.page.evaluate(fn, arg);
const onDisk = (p) => read(p, () => window.peer.receivedOnDisk());
const emptyOnDisk = (p, what) => eventually(async () => (await onDisk(p))?.length === 0, what);
const log = (p) => read(p, () => window.peer.log);
const lastStatus = async (p) => (await log(p)).statuses.at(-1);

// Operator dials the host with `password`; the host answers by its own `answer` option.
async function session({ host: hostOptions = {}, password = 'abc234', accept = true } = {}) {
  const host = await peer('host', { password: 'abc234', deviceName: WEB_NAME, ...hostOptions });
  const op = await peer('operator', { password: 'zzz999', deviceName: WEB_NAME });
  assert.equal(await read(op, ([id, pw]) => window.peer.dial(id, pw), [host.id, password]), null);
  await waitFor(host, () => window.peer.log.incoming.length === 1);
  if (accept && (hostOptions.answer ?? 'manual') === 'manual') await read(host, () => window.peer.accept(true));
  await waitFor(op, () => window.peer.log.started.length === 1);
  await waitFor(op, () => window.peer.channelsOpen());
  await waitFor(host, () => window.peer.channelsOpen());
  return { host, op };
}

test('both peers register with grouped IDs and walk the link statuses', { timeout: 60000 }, async () => {
  const a = await peer('a', { password: 'abc234' });
  const b = await peer('b', { password: 'def567' });
  for (const p of [a, b]) {
    assert.match(p.id, /^\d{3} \d{3} \d{3}$/);
    assert.deepEqual((await log(p)).statuses, [
      { status: 'connecting', text: 'Etablerer forbindelse...' },
      { status: 'connected', text: 'Sikker tilkobling | Tildeler ID...' },
      READY,
    ]);
  }
  assert.notEqual(a.id, b.id);
});

test('passcode dial with consent: video, input, chat and clipboard both ways, operator hangs up', { timeout: 90000 }, async () => {
  const { host, op } = await session();

  assert.deepEqual((await log(host)).incoming, [{ fromId: op.id, deviceName: WEB_NAME, unattended: false }]);
  assert.deepEqual((await log(op)).started, [{ partnerId: host.id, deviceName: WEB_NAME, isDesktop: false }]);
  assert.deepEqual(await lastStatus(op), { status: 'in_session', text: `Sikker økt med ${host.id} (AES-256)` });
  assert.deepEqual(await lastStatus(host), { status: 'in_session', text: `Fjernstyres sikkert av ${op.id} (AES-256)` });
  assert.ok(
    (await log(op)).statuses.some((s) => s.status === 'connecting' && s.text === `Oppretter kryptert P2P-økt til ${host.id}...`),
  );

  // The host's screen reaches the operator as decoded frames.
  await waitFor(op, () => window.peer.log.tracks >= 1);
  const frame = await read(op, () => window.peer.videoFrame());
  assert.ok(frame.width > 0 && frame.height > 0, JSON.stringify(frame));

  // Input events travel on the reliable control channel, in order.
  const events = [
    { type: 'mousemove', x: 0.5, y: 0.25 },
    { type: 'mousedown', x: 0.5, y: 0.25, button: 0 },
    { type: 'mouseup', x: 0.5, y: 0.25, button: 0 },
    { type: 'wheel', x: 0.5, y: 0.25, deltaX: 0, deltaY: 120 },
    { type: 'keydown', key: 'å', code: 'BracketLeft' },
    { type: 'keyup', key: 'å', code: 'BracketLeft' },
  ];
  await read(op, (evs) => evs.forEach((e) => window.peer.rtc.sendInputEvent(e)), events);
  await waitFor(host, (n) => window.peer.log.data.length >= n, events.length);
  assert.deepEqual((await log(host)).data.map((d) => JSON.parse(d.text)), events);
  assert.equal(await read(op, () => window.peer.rtc.controlChannel.label), 'skarvo-control');

  // Chat and clipboard both ways on the reliable channel.
  const sent = await read(op, () => window.peer.sendChat('Hei fra operatøren'));
  await read(host, () => window.peer.sendChat('Hei tilbake 👋'));
  await read(op, () => window.peer.rtc.sendClipboard('utklipp fra operatør'));
  await read(host, () => window.peer.rtc.sendClipboard('utklipp\nfra vert'));
  await waitFor(host, () => window.peer.log.chats.length === 1 && window.peer.log.clipboards.length === 1);
  await waitFor(op, () => window.peer.log.chats.length === 1 && window.peer.log.clipboards.length === 1);
  assert.deepEqual((await log(host)).chats, [{ text: 'Hei fra operatøren', senderId: op.id, timestamp: sent.timestamp, isMe: false }]);
  const opChat = (await log(op)).chats[0];
  assert.equal(opChat.text, 'Hei tilbake 👋');
  assert.equal(opChat.senderId, host.id);
  assert.deepEqual((await log(host)).clipboards, ['utklipp fra operatør']);
  assert.deepEqual((await log(op)).clipboards, ['utklipp\nfra vert']);

  // Telemetry measures the live connection.
  await waitFor(op, () => window.peer.log.telemetry.some((t) => typeof t.rtt === 'number'), undefined, 15000);

  await read(op, () => window.peer.rtc.disconnectSession('Du koblet fra økten.'));
  await waitFor(host, () => window.peer.log.ended.length === 1);
  assert.deepEqual((await log(host)).ended, ['Du koblet fra økten.']);
  assert.deepEqual((await log(op)).ended, ['Du koblet fra økten.']);
  for (const p of [op, host]) {
    assert.deepEqual(await lastStatus(p), READY);
    assert.equal(await read(p, () => window.peer.rtc.peerConnection), null);
  }
});

// Sends one file and waits for the receiver's hash of what arrived.
async function transfer(c, seed) {
  const before = (await log(c.to)).files.length;
  const result = await read(c.from, ([size, name, s, type]) => window.peer.sendFile(size, name, s, type), [c.size, c.name, seed, c.type]);
  assert.equal(result.error, undefined, `${c.name}: ${result.error}`);
  await waitFor(c.to, (n) => window.peer.log.files.length > n, before, 180000);
  const got = (await log(c.to)).files.at(-1);
  assert.deepEqual(got, { name: c.name, size: c.size, bytes: c.size, sha256: result.sha256 }, c.name);
  return result;
}

test('files of 0 B, 1 B, a chunk ±1 and 100 MB arrive byte-exact in binary chunks, both ways', { timeout: 400000 }, async () => {
  const { host, op } = await session();
  const chunk = 65536;
  const cases = [
    { from: op, to: host, size: 0, name: 'tom.txt', type: 'text/plain' },
    { from: op, to: host, size: 1, name: 'en.bin' },
    { from: op, to: host, size: chunk - 1, name: 'blokk-1.bin' },
    { from: op, to: host, size: chunk, name: 'blokk.bin' },
    { from: op, to: host, size: chunk + 1, name: 'blokk+1.bin' },
    { from: host, to: op, size: chunk + 1, name: 'fra-vert.bin' },
    { from: op, to: host, size: 100 * 1024 * 1024, name: 'stor-til-vert.bin' },
    { from: host, to: op, size: 100 * 1024 * 1024, name: 'stor-fra-vert.bin' },
  ];
  let seed = 7;
  for (const c of cases) {
    const result = await transfer(c, seed++);
    // One progress call a chunk; the sender sizes chunks to the link, from 1 KiB up to 64 KiB.
    const calls = result.progressCalls;
    assert.ok(calls >= Math.ceil(c.size / chunk) && calls <= Math.ceil(c.size / 1024), `${c.name}: ${calls} chunks`);
  }
  assert.ok((await log(host)).binaryReceived > 1600);
  assert.ok((await log(op)).binaryReceived > 1600);
  assert.deepEqual((await log(host)).errors, []);
  assert.deepEqual((await log(op)).errors, []);
  // Each received file was written to the receiver's private file system, not kept in memory.
  assert.deepEqual(await onDisk(host), [0, 1, chunk - 1, chunk, chunk + 1, 100 * 1024 * 1024]);
  assert.deepEqual(await onDisk(op), [chunk + 1, 100 * 1024 * 1024]);
  // ... by the worker with its synchronous access handle, which Chromium offers.
  for (const p of [host, op]) assert.deepEqual(p.consoleLines.filter((line) => line.includes('without a worker')), []);
});

test('a peer of the earlier version exchanges files both ways in JSON + Base64', { timeout: 180000 }, async () => {
  // The earlier peer also stands for a browser without the private file system: it receives into memory.
  const { host, op } = await session({ host: { earlier: true, withoutPrivateFiles: true } });
  const cases = [
    { from: op, to: host, size: 0, name: 'tom.txt', type: 'text/plain' },
    { from: op, to: host, size: 16385, name: 'til-eldre.bin' },
    { from: host, to: op, size: 16385, name: 'fra-eldre.bin' },
    { from: op, to: host, size: 3 * 1024 * 1024 + 5, name: 'stor-til-eldre.bin' },
    { from: host, to: op, size: 3 * 1024 * 1024 + 5, name: 'stor-fra-eldre.bin' },
  ];
  let seed = 21;
  for (const c of cases) {
    const result = await transfer(c, seed++);
    assert.equal(result.progressCalls, Math.ceil(c.size / 16384), c.name);
  }
  assert.equal((await log(host)).binaryReceived, 0);
  assert.equal((await log(op)).binaryReceived, 0);
  assert.equal(await onDisk(host), null);
  assert.deepEqual(await onDisk(op), [16385, 3 * 1024 * 1024 + 5]);
});

test('a cancel from either side ends the transfer on both and keeps no file', { timeout: 180000 }, async () => {
  const { host, op } = await session();
  const size = 64 * 1024 * 1024;

  const bySender = await read(op, ([s]) => window.peer.sendFile(s, 'avbrutt-av-sender.bin', 3, undefined, { cancelAt: 4 * 1024 * 1024 }), [size]);
  assert.deepEqual([bySender.error, bySender.by], ['Overføringen ble avbrutt.', 'local']);
  await waitFor(host, () => window.peer.log.failed.length === 1);
  assert.deepEqual((await log(host)).failed[0], { name: 'avbrutt-av-sender.bin', reason: 'Partneren avbrøt overføringen.', cancelled: true, byPartner: true });

  await read(host, () => window.peer.cancelIncomingAfter(4 * 1024 * 1024));
  const byReceiver = await read(op, ([s]) => window.peer.sendFile(s, 'avbrutt-av-mottaker.bin', 4), [size]);
  assert.deepEqual([byReceiver.error, byReceiver.by], ['Partneren avbrøt overføringen.', 'partner']);
  await waitFor(host, () => window.peer.log.failed.length === 2);
  assert.deepEqual((await log(host)).failed[1], { name: 'avbrutt-av-mottaker.bin', reason: 'Overføringen ble avbrutt.', cancelled: true, byPartner: false });

  assert.deepEqual((await log(host)).files, []);
  await emptyOnDisk(host, 'the cancelled files to be removed from disk');
  // The channel still works after both.
  await transfer({ from: op, to: host, size: 100000, name: 'etterpå.bin' }, 5);
});

test('a hang-up mid-transfer fails the file visibly on both sides', { timeout: 120000 }, async () => {
  const { host, op } = await session();
  await read(op, () => window.peer.hangUpAfterSending(4 * 1024 * 1024));
  const result = await read(op, () => window.peer.sendFile(64 * 1024 * 1024, 'brutt.bin', 9));
  assert.equal(result.error, 'Datakanalen ble lukket under filoverføringen.');
  await waitFor(host, () => window.peer.log.failed.length === 1);
  const [failed] = (await log(host)).failed;
  assert.equal(failed.name, 'brutt.bin');
  assert.equal(failed.cancelled, false);
  assert.deepEqual((await log(host)).files, []);
  await emptyOnDisk(host, 'the cut file to be removed from disk');
});

test('received files of a closed page are removed by the next page, never those of an open one', { timeout: 60000 }, async () => {
  const url = `${statics.origin}/fixture/peer.html`;
  const first = await openPeer(browser, url, 'first');
  peers.push(first);
  const openTab = async () => {
    const page = await first.context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => Boolean(window.peer));
    return page;
  };
  const folderOf = (page) => page.evaluate(() => window.peer.ownFilesFolder());
  const folders = () => read(first, () => window.peer.allFilesFolders());

  const a = await folderOf(first.page);
  const second = await openTab();
  const b = await folderOf(second);
  assert.deepEqual(await folders(), [a, b].sort());
  await second.close();
  const third = await openTab();
  const c = await folderOf(third);
  assert.deepEqual(await folders(), [a, c].sort());
  await third.close();
});

test('unattended dial with the permanent password; the host hangs up', { timeout: 90000 }, async () => {
  const { host, op } = await session({
    host: { permanentPassword: 'Fast-Passord-2027', allowUnattended: true, answer: 'stream', deviceName: DESKTOP_NAME },
    password: 'Fast-Passord-2027',
  });
  assert.deepEqual((await log(host)).incoming, [{ fromId: op.id, deviceName: WEB_NAME, unattended: true }]);
  assert.deepEqual((await log(op)).started, [{ partnerId: host.id, deviceName: DESKTOP_NAME, isDesktop: true }]);
  await waitFor(op, () => window.peer.log.tracks >= 1);

  await read(host, () => window.peer.rtc.disconnectSession('Verten avsluttet fjernstyringen.'));
  await waitFor(op, () => window.peer.log.ended.length === 1);
  assert.deepEqual((await log(op)).ended, ['Verten avsluttet fjernstyringen.']);
  assert.deepEqual(await lastStatus(op), READY);
  assert.equal(await read(op, () => window.peer.rtc.peerConnection), null);
});

test('refusals reach the operator with their reason, back to ready, and leave no peer connection', { timeout: 120000 }, async () => {
  const host = await peer('host', { password: 'abc234', deviceName: WEB_NAME });
  const op = await peer('operator', { password: 'zzz999', deviceName: WEB_NAME });

  async function refusedDial(password, answerOnHost) {
    const refusedBefore = (await log(op)).refused.length;
    const incomingBefore = (await log(host)).incoming.length;
    assert.equal(await read(op, ([id, pw]) => window.peer.dial(id, pw), [host.id, password]), null);
    if (answerOnHost) {
      await waitFor(host, (n) => window.peer.log.incoming.length > n, incomingBefore);
      await answerOnHost();
    }
    await waitFor(op, (n) => window.peer.log.refused.length > n, refusedBefore);
    assert.equal(await read(op, () => window.peer.rtc.peerConnection), null);
    assert.deepEqual(await lastStatus(op), READY);
    assert.deepEqual((await log(op)).ended, []);
    assert.deepEqual((await log(op)).alerts, []);
    return (await log(op)).refused.at(-1).reason;
  }

  assert.equal(await refusedDial('feil-passord'), 'Feil passord.');
  assert.equal(await refusedDial('abc234', () => read(host, () => window.peer.reject())), 'Verten avviste tilkoblingsforespørselen.');
  assert.equal(await refusedDial('abc234', () => read(host, () => window.peer.reject('Ikke nå, takk.'))), 'Ikke nå, takk.');

  // A third peer calling while the host is asked is refused as busy; the first call stays.
  assert.equal(await read(op, ([id]) => window.peer.dial(id, 'abc234'), [host.id]), null);
  await waitFor(host, () => window.peer.log.incoming.length === 3);
  const intruder = await peer('intruder', { password: 'qqq777', deviceName: WEB_NAME });
  assert.equal(await read(intruder, ([id]) => window.peer.dial(id, 'abc234'), [host.id]), null);
  await waitFor(intruder, () => window.peer.log.refused.length === 1);
  assert.equal((await log(intruder)).refused[0].reason, 'Verten er opptatt i en annen økt.');
  await read(host, () => window.peer.accept(false));
  await waitFor(op, () => window.peer.log.started.length === 1);
  assert.equal((await log(host)).incoming.length, 3);
  assert.deepEqual(await lastStatus(host), { status: 'in_session', text: `Fjernstyres sikkert av ${op.id} (AES-256)` });
});

test('a server restart mid-session: the session goes on peer to peer and both register again with the same IDs', { timeout: 90000 }, async () => {
  const { host, op } = await session();
  const ids = { host: host.id, op: op.id };

  await server.stop();
  for (const p of [op, host]) {
    await waitFor(p, () => window.peer.log.statuses.at(-1)?.status === 'offline');
    assert.deepEqual(await lastStatus(p), { status: 'offline', text: 'Frakoblet sikker VPS. Prøver igjen...' });
  }
  await read(op, () => window.peer.sendChat('uten server'));
  await waitFor(host, () => window.peer.log.chats.some((c) => c.text === 'uten server'));

  await server.restart();
  for (const p of [op, host]) {
    await waitFor(p, () => window.peer.log.registered.length >= 2, undefined, 20000);
    assert.deepEqual(await lastStatus(p), READY);
    assert.deepEqual((await log(p)).ended, []);
    assert.equal(await read(p, () => window.peer.channelsOpen()), true);
  }
  assert.equal((await log(host)).registered.at(-1), ids.host);
  assert.equal((await log(op)).registered.at(-1), ids.op);

  // The new server process knows nothing of the session, so the operator's hangup goes nowhere:
  // the host learns of the end from its closing channels.
  await read(op, () => window.peer.rtc.disconnectSession('Du koblet fra økten.'));
  await waitFor(host, () => window.peer.log.ended.length === 1);
  assert.deepEqual((await log(host)).ended, ['Partneren avsluttet økten.']);

  // The link works again: a new session comes up over the new server process.
  assert.equal(await read(op, ([id]) => window.peer.dial(id, 'abc234'), [ids.host]), null);
  await waitFor(host, () => window.peer.log.incoming.length === 2);
  await read(host, () => window.peer.accept(true));
  await waitFor(op, () => window.peer.log.started.length === 2);
});
