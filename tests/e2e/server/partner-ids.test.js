import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Client, offer, answer } from './harness.js';
import { startServer } from '../support/server.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A device as the page keeps it: the ID and the secret that came with it.
function identity(client) {
  return { clientId: client.id, deviceSecret: client.registered.deviceSecret };
}

function keptDataDir(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'skarvo-ids-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test('a new device gets a secret with its ID, and only once', async (t) => {
  const server = await startServer({ t });
  const device = await Client.register(t, server);
  assert.match(device.registered.deviceSecret, /^[A-Za-z0-9_-]{43}$/, '256 random bits');
  const again = await Client.register(t, server, identity(device));
  assert.equal(again.id, device.id);
  assert.equal(again.registered.deviceSecret, undefined, 'the owner keeps the secret it has');
});

test('the owner gets its ID back while its old socket still lingers, and the old socket is closed', async (t) => {
  const server = await startServer({ t });
  const old = await Client.register(t, server);
  const op = await Client.register(t, server);
  op.send({ type: 'dial', targetId: old.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
  const incoming = await old.next('incoming_connection');
  old.send({ type: 'dial_answer', targetId: incoming.fromId, accepted: true, sdpAnswer: answer });
  await op.next('dial_response');

  const back = await Client.register(t, server, identity(old));
  assert.equal(back.id, old.id);
  const closed = await old.closed;
  assert.equal(closed.code, 4001);
  assert.match(closed.reason, /replaced/);
  assert.ok(await op.next('session_ended'), 'the old session ends for its partner');

  // The new connection is the one that answers for the ID now.
  op.send({ type: 'dial', targetId: old.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
  await back.next('incoming_connection');
});

test('an offline owner\'s ID is kept for it: strangers get fresh IDs, the owner its own', async (t) => {
  const server = await startServer({ t, args: ['--heartbeat-timeout', '1'] });
  const owner = await Client.register(t, server);
  const kept = identity(owner);
  // The owner goes silent without closing; the server drops it after the heartbeat time-out.
  await owner.closed;

  const strangers = [
    { name: 'no secret', fields: { clientId: kept.clientId } },
    { name: 'wrong secret', fields: { clientId: kept.clientId, deviceSecret: 'x'.repeat(43) } },
    { name: 'empty secret', fields: { clientId: kept.clientId, deviceSecret: '' } },
    { name: 'secret of another shape', fields: { clientId: kept.clientId, deviceSecret: { s: kept.deviceSecret } } },
    { name: 'overlong secret', fields: { clientId: kept.clientId, deviceSecret: kept.deviceSecret.repeat(10) } },
  ];
  for (const s of strangers) {
    const stranger = await Client.register(t, server, s.fields);
    assert.notEqual(stranger.id, kept.clientId, s.name);
    assert.match(stranger.registered.deviceSecret, /^[A-Za-z0-9_-]{43}$/, `${s.name}: a fresh ID comes with its own secret`);
    stranger.ws.close();
  }
  const back = await Client.register(t, server, kept);
  assert.equal(back.id, kept.clientId);
});

test('IDs and their owners survive a server restart', async (t) => {
  const dataDir = keptDataDir(t);
  const first = await startServer({ t, args: ['--data-dir', dataDir] });
  const device = await Client.register(t, first);
  const kept = identity(device);
  await first.stop();

  const second = await startServer({ t, args: ['--data-dir', dataDir] });
  const stranger = await Client.register(t, second, { clientId: kept.clientId });
  assert.notEqual(stranger.id, kept.clientId, 'still reserved after the restart');
  const back = await Client.register(t, second, kept);
  assert.equal(back.id, kept.clientId);
});

test('clients without a secret keep working', async (t) => {
  const server = await startServer({ t });
  // An earlier client sends its stored ID and never a secret: an ID nobody owns is granted.
  const legacy = await Client.register(t, server, { clientId: '314 159 265' });
  assert.equal(legacy.id, '314 159 265');
  const op = await Client.register(t, server);
  op.send({ type: 'dial', targetId: legacy.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
  await legacy.next('incoming_connection');

  // Once offline, its ID is reserved like any other; without the secret it gets a fresh one.
  legacy.ws.close();
  await legacy.closed;
  await sleep(100);
  const again = await Client.register(t, server, { clientId: '314 159 265' });
  assert.notEqual(again.id, '314 159 265');
});

test('no device secret reaches the log', async (t) => {
  const server = await startServer({ t, args: ['--log-level', 'trace'] });
  const device = await Client.register(t, server);
  const kept = identity(device);
  await Client.register(t, server, kept);
  await Client.register(t, server, { clientId: kept.clientId, deviceSecret: 'Wr0ng-secret-offered' });
  await server.stop();
  assert.ok(server.log().includes(kept.clientId), 'the log does name the ID');
  for (const secret of [kept.deviceSecret, 'Wr0ng-secret-offered']) assert.equal(server.log().includes(secret), false);
});

// Registers a new device; resolves to its `registered` frame, or to the close that refused it.
async function tryRegister(t, server, options = {}) {
  const client = await Client.connect(t, server, options);
  client.send({ type: 'register', clientId: null, password: 'abc234', permanentPassword: '', allowUnattended: false, deviceName: 'flood' });
  const outcome = await Promise.race([client.next('registered', 5000).then((r) => ({ registered: r })), client.closed.then((c) => ({ closed: c }))]);
  client.ws.terminate();
  return outcome;
}

test('a flood of new devices from one address gets a handful of IDs; owners and other addresses still get theirs', async (t) => {
  const server = await startServer({ t, args: ['--trusted-proxy', '127.0.0.1'] });
  const first = await Client.register(t, server);
  const outcomes = [];
  // Bounded: 300 attempts, 20 at a time.
  for (let i = 0; i < 300; i += 20) {
    outcomes.push(...await Promise.all(Array.from({ length: 20 }, () => tryRegister(t, server))));
  }
  const granted = outcomes.filter((o) => o.registered).length;
  const refused = outcomes.filter((o) => o.closed);
  assert.ok(granted <= 20, `${granted} new IDs for one address`);
  assert.equal(granted + refused.length, 300);
  for (const { closed } of refused) assert.deepEqual(closed, { code: 1013, reason: 'too many new devices from this address, try again later' });

  const back = await Client.register(t, server, identity(first));
  assert.equal(back.id, first.id, 'a returning owner is not held back');
  // Another client behind the trusted proxy has budget of its own, and so has another /64 of
  // the same site, until the site's own budget is spent.
  assert.ok((await tryRegister(t, server, { headers: { 'x-forwarded-for': '203.0.113.7' } })).registered);
  const site = [];
  for (let i = 0; i < 130; i += 1) {
    site.push(await tryRegister(t, server, { headers: { 'x-forwarded-for': `2001:db8:5:${i.toString(16)}::1` } }));
  }
  const siteGranted = site.filter((o) => o.registered).length;
  assert.ok(siteGranted <= 100, `${siteGranted} new IDs for one /48`);
  assert.deepEqual(site.at(-1).closed, { code: 1013, reason: 'too many new devices from this network, try again later' });
});
