// Two peers, each behind its own NAT with no route to the other, reach each other only through
// the TURN relay that skarvo-server hands out: video, input and a file arrive over a relay pair.
// Without TURN the same dial never connects, which shows the NATs really separate them.
import { describe, test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { CHROMIUM_ARGS } from '../support/chromium.js';
import { artifactsSubdir, sourceDir } from '../support/paths.js';
import { startServer } from '../support/server.js';
import { stopChild } from '../support/xvfb.js';
import { PUBLIC_ADDRESS, createNetwork, namespacesRefused } from './network.js';

const TURN_PORT = 3478;
const TURN_SECRET = 'nat-suite-secret';
// The fixture is handed to the pages by the test itself: no file server has to live in the
// namespaces, and the localhost origin is a secure context for screen capture.
const FIXTURE_ORIGIN = 'http://localhost:8765';
const MIME = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css' };

const refused = namespacesRefused();
let network;
let workDir;
let turn;
let server;
const browsers = {};
let peers = [];

const artifactsDir = artifactsSubdir('nat');

async function waitUntil(check, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function listening(port, proto = 'tcp') {
  const out = network.exec(network.names.pub, 'ss', proto === 'tcp' ? '-ltnH' : '-lunH');
  return out.split('\n').some((line) => line.includes(`${PUBLIC_ADDRESS}:${port} `));
}

// The peer rules of the coturn configuration in docs/install.md, as command-line options, so the
// suite relays through exactly what operators are told to run.
function documentedPeerRules() {
  const guide = readFileSync(path.join(sourceDir, 'docs', 'install.md'), 'utf8');
  const rules = guide.split('\n').map((l) => l.trim()).filter((l) => /^(denied-peer-ip=|no-multicast-peers$)/.test(l));
  assert.ok(rules.some((r) => r.startsWith('denied-peer-ip=169.254.')), 'the guide denies link-local peers');
  return rules.flatMap((r) => {
    const [name, value] = r.split('=');
    return value === undefined ? [`--${name}`] : [`--${name}`, value];
  });
}

function startTurn() {
  rmSync(path.join(artifactsDir, 'coturn.log'), { force: true });
  const child = network.spawnIn(network.names.pub, 'turnserver', [
    '-n', '--listening-ip', PUBLIC_ADDRESS, '--relay-ip', PUBLIC_ADDRESS, '--listening-port', String(TURN_PORT),
    '--use-auth-secret', '--static-auth-secret', TURN_SECRET, '--realm', 'skarvo.test',
    '--min-port', '49152', '--max-port', '49999', '--no-tls', '--no-dtls', '--no-cli', '--fingerprint',
    ...documentedPeerRules(),
    // The LANs here use documentation ranges, which the guide need not deny. It matters: the
    // public side has no route to the LANs, and coturn ends an allocation whose relayed send fails,
    // which a check towards a host candidate would otherwise cause at once.
    '--denied-peer-ip', '198.51.100.0-198.51.100.255', '--denied-peer-ip', '192.0.2.0-192.0.2.255',
    '--verbose', '--log-file', path.join(artifactsDir, 'coturn.log'), '--simple-log', '--db', path.join(workDir, 'turndb'), '--pidfile', path.join(workDir, 'turn.pid'),
  ]);
  child.stdout.resume();
  child.stderr.resume();
  return child;
}

// skarvo-server in the public namespace, offering STUN always and TURN when asked to.
function startPublicServer({ withTurn }) {
  const args = ['--host', PUBLIC_ADDRESS, '--stun', `stun:${PUBLIC_ADDRESS}:${TURN_PORT}`, '--allowed-origin', FIXTURE_ORIGIN];
  if (withTurn) args.push('--turn-url', `turn:${PUBLIC_ADDRESS}:${TURN_PORT}?transport=udp`, '--turn-secret', TURN_SECRET);
  return startServer({ args, wrap: ['ip', 'netns', 'exec', network.names.pub] });
}

function serveFixture(route) {
  const { pathname } = new URL(route.request().url());
  const mounts = { '/page/': path.join(sourceDir, 'page'), '/fixture/': path.join(sourceDir, 'tests/e2e/transport/fixture') };
  for (const [prefix, dir] of Object.entries(mounts)) {
    if (!pathname.startsWith(prefix)) continue;
    const file = path.resolve(dir, '.' + decodeURIComponent(pathname.slice(prefix.length - 1)));
    if (file.startsWith(dir + path.sep) && existsSync(file) && statSync(file).isFile()) {
      return route.fulfill({ status: 200, contentType: MIME[path.extname(file)] || 'application/octet-stream', body: readFileSync(file) });
    }
  }
  return route.fulfill({ status: 404, body: 'not found' });
}

async function openPeer(side, label, options) {
  const context = await browsers[side].newContext({ viewport: { width: 800, height: 600 } });
  await context.route(`${FIXTURE_ORIGIN}/**`, serveFixture);
  const page = await context.newPage();
  const lines = [];
  page.on('console', (msg) => lines.push(`${msg.type()}: ${msg.text()}`));
  page.on('pageerror', (err) => lines.push(`pageerror: ${err.message}`));
  const peer = { label, page, lines, close: () => context.close() };
  peers.push(peer);
  await page.goto(`${FIXTURE_ORIGIN}/fixture/peer.html`);
  await page.waitForFunction(() => Boolean(window.peer));
  await page.evaluate((o) => window.peer.start(o), { signalingUrl: server.wsUrl, ...options });
  await page.waitForFunction(() => window.peer.log.registered.length >= 1, null, { timeout: 45000 });
  peer.id = await page.evaluate(() => window.peer.log.registered.at(-1));
  return peer;
}

// Host in one private network, operator in the other; the operator dials, the host consents.
async function dialAcrossNats() {
  const host = await openPeer('a', 'host', { password: 'abc234', deviceName: 'Skarvo Web Klient' });
  const op = await openPeer('b', 'operator', { password: 'zzz999', deviceName: 'Skarvo Web Klient' });
  assert.equal(await op.page.evaluate(([id, pw]) => window.peer.dial(id, pw), [host.id, 'abc234']), null);
  await host.page.waitForFunction(() => window.peer.log.incoming.length === 1, null, { timeout: 45000 });
  await host.page.evaluate(() => window.peer.accept(true));
  await op.page.waitForFunction(() => window.peer.log.started.length === 1, null, { timeout: 45000 });
  return { host, op };
}

// The candidate types of the pair the connection actually uses.
function selectedPair(page) {
  return page.evaluate(async () => {
    const stats = await window.peer.rtc.peerConnection.getStats();
    const byId = new Map();
    stats.forEach((s) => byId.set(s.id, s));
    let pair = null;
    stats.forEach((s) => {
      if (s.type === 'transport' && s.selectedCandidatePairId) pair = byId.get(s.selectedCandidatePairId);
    });
    if (!pair) return null;
    const local = byId.get(pair.localCandidateId);
    const remote = byId.get(pair.remoteCandidateId);
    return { state: pair.state, local: local.candidateType, remote: remote.candidateType, localAddress: local.address, remoteAddress: remote.address };
  });
}

describe('sessions between two NATs', { skip: refused ? `network namespaces are refused on this machine: ${refused}` : false }, () => {
  before(async () => {
    workDir = mkdtempSync(path.join(os.tmpdir(), 'skarvo-nat-'));
    network = createNetwork();
    turn = startTurn();
    await waitUntil(() => turn.exitCode !== null || listening(TURN_PORT, 'udp'), 'coturn to listen');
    if (turn.exitCode !== null) throw new Error(`coturn exited with ${turn.exitCode}; see ${artifactsDir}/coturn.log`);
    const args = [...CHROMIUM_ARGS, '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'];
    browsers.a = await chromium.launch({ executablePath: network.chromiumLauncher(network.names.lanA, workDir), args });
    browsers.b = await chromium.launch({ executablePath: network.chromiumLauncher(network.names.lanB, workDir), args });
  });

  afterEach(async (t) => {
    const safe = t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 50);
    for (const p of peers) {
      const state = await p.page.evaluate(() => JSON.stringify(window.peer.log, null, 1)).catch((e) => String(e));
      writeFileSync(path.join(artifactsDir, `${safe}-${p.label}.txt`), `${p.lines.join('\n')}\n\n${state}`);
      await p.close().catch(() => {});
    }
    peers = [];
    if (server) {
      writeFileSync(path.join(artifactsDir, `${safe}-server.log`), server.log());
      await server.close();
    }
    server = null;
    // What each router's firewall let in and dropped during the test.
    const rules = !network ? [] : [network.names.natA, network.names.natB].map((name) => `${name}:\n${network.exec(name, 'iptables', '-L', '-v', '-n')}`);
    writeFileSync(path.join(artifactsDir, `${safe}-firewalls.txt`), rules.join('\n'));
  });

  after(async () => {
    for (const b of Object.values(browsers)) await b.close().catch(() => {});
    if (turn) await stopChild(turn);
    network?.remove();
    if (workDir) rmSync(workDir, { recursive: true, force: true });
  });

  test('the hosts really sit behind their NATs', () => {
    // The server is reachable from both sides, the other side's router is not.
    network.exec(network.names.lanA, 'ping', '-c1', '-W2', PUBLIC_ADDRESS);
    network.exec(network.names.lanB, 'ping', '-c1', '-W2', PUBLIC_ADDRESS);
    assert.throws(() => network.exec(network.names.lanA, 'ping', '-c1', '-W1', '203.0.113.6'));
    assert.throws(() => network.exec(network.names.lanB, 'ping', '-c1', '-W1', '203.0.113.2'));
  });

  test('through TURN: video, input and a file arrive over a relay pair', { timeout: 180000 }, async () => {
    server = await startPublicServer({ withTurn: true });
    const { host, op } = await dialAcrossNats();
    for (const p of [op, host]) {
      await p.page.waitForFunction(() => window.peer.channelsOpen(), null, { timeout: 60000 });
    }

    await op.page.waitForFunction(() => window.peer.log.tracks >= 1, null, { timeout: 30000 });
    const frame = await op.page.evaluate(() => window.peer.videoFrame());
    assert.ok(frame.width > 0 && frame.height > 0, `a decoded frame: ${JSON.stringify(frame)}`);

    const events = [
      { type: 'mousemove', x: 0.25, y: 0.75 },
      { type: 'mousedown', x: 0.25, y: 0.75, button: 0 },
      { type: 'mouseup', x: 0.25, y: 0.75, button: 0 },
      { type: 'keydown', key: 'a', code: 'KeyA' },
      { type: 'keyup', key: 'a', code: 'KeyA' },
    ];
    await op.page.evaluate((evs) => evs.forEach((e) => window.peer.rtc.sendInputEvent(e)), events);
    await host.page.waitForFunction((n) => window.peer.log.data.length >= n, events.length, { timeout: 45000 });
    assert.deepEqual(await host.page.evaluate(() => window.peer.log.data.map((d) => JSON.parse(d.text))), events);

    const sent = await op.page.evaluate(() => window.peer.sendFile(3 * 1024 * 1024 + 7, 'gjennom-relé.bin', 11));
    await host.page.waitForFunction(() => window.peer.log.files.length === 1, null, { timeout: 120000 });
    const got = await host.page.evaluate(() => window.peer.log.files[0]);
    assert.equal(got.name, 'gjennom-relé.bin');
    assert.equal(got.bytes, 3 * 1024 * 1024 + 7);
    assert.equal(got.sha256, sent.sha256);

    for (const p of [op, host]) {
      const pair = await selectedPair(p.page);
      assert.ok(pair, `${p.label} has a selected candidate pair`);
      assert.ok(pair.local === 'relay' || pair.remote === 'relay', `${p.label} uses a relay pair: ${JSON.stringify(pair)}`);
    }
  });

  test('relay credentials come only with a checked dial, and the relay refuses inner networks', { timeout: 60000 }, async () => {
    server = await startPublicServer({ withTurn: true });
    const denied = ['169.254.169.254', '100.100.100.200', '127.0.0.1', '10.1.2.3', '172.16.0.1', '192.168.1.1', '0.0.0.1', '224.0.0.1'];
    const outside = '203.0.113.6';
    const out = network.exec(network.names.lanA, process.execPath, path.join(import.meta.dirname, 'relay-probe.js'),
      server.wsUrl, PUBLIC_ADDRESS, String(TURN_PORT), ...denied, outside);
    const result = JSON.parse(out.trim().split('\n').at(-1));
    assert.equal(result.registeredTurn, false, 'registering alone gives no relay');
    assert.equal(result.incomingTurn, true, 'the dialled host gets one');
    assert.equal(result.allocated, 'ok');
    for (const peer of denied) assert.equal(result.permissions[peer], 'error 403', peer);
    assert.equal(result.permissions[outside], 'ok', 'public peers are relayed');
  });

  test('without TURN the same dial never connects', { timeout: 120000 }, async () => {
    server = await startPublicServer({ withTurn: false });
    const { host, op } = await dialAcrossNats();
    // ICE gives up on its own; until then nothing may get through.
    const state = () => op.page.evaluate(() => window.peer.rtc.peerConnection?.iceConnectionState ?? 'closed');
    const started = Date.now();
    let last = await state();
    while (!['failed', 'closed'].includes(last) && Date.now() - started < 60000) {
      await new Promise((r) => setTimeout(r, 500));
      last = await state();
    }
    assert.ok(!['connected', 'completed'].includes(last), `ICE state ${last}`);
    for (const p of [op, host]) {
      assert.equal(await p.page.evaluate(() => window.peer.channelsOpen()), false, `${p.label}'s channels stay closed`);
    }
    assert.equal(await op.page.evaluate(() => document.getElementById('remote').videoWidth), 0, 'no picture reaches the operator');
  });
});

