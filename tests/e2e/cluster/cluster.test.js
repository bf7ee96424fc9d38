// Three skarvo-server nodes on one Redis and one PostgreSQL serve one user base: sessions across
// nodes, the authorisation rules across nodes, shared guess limits and accounts, and what
// happens when a node, Redis or PostgreSQL goes away.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { Client, answer, candidate, offer } from '../server/harness.js';
import { startNode, startPostgres, startRedis } from './cluster.js';

const texts = {
  offline: 'Enheten er ikke tilkoblet.',
  wrongPassword: 'Feil passord.',
  busy: 'Verten er opptatt i en annen økt.',
  tooMany: 'For mange forsøk. Prøv igjen senere.',
  hostLeft: 'Verten koblet fra før forespørselen ble besvart.',
  hostLost: 'Forbindelsen til verten ble brutt.',
  operatorLost: 'Forbindelsen til operatøren ble brutt.',
};

let redis;
let postgres;
let nodes;

before(async () => {
  [redis, postgres] = await Promise.all([startRedis(), startPostgres()]);
  nodes = [];
  for (const name of ['a', 'b', 'c']) nodes.push(await startNode({ redis, postgres, name }));
});

after(async () => {
  await Promise.all((nodes ?? []).map((n) => n.stop()));
  await redis?.kill9();
  await postgres?.remove();
});

let nextAddress = 10;
// Every client dials from its own loopback address, so one test's failures never lock another's.
function register(t, node, fields = {}) {
  nextAddress += 1;
  return Client.register(t, node, fields, { localAddress: `127.0.3.${nextAddress}` });
}

// `from`: a loopback address to send from, so that a guesser and an owner are told apart.
function api(node, method, apiPath, { body, token, from } = {}) {
  const payload = body === undefined ? undefined : JSON.stringify(body);
  const headers = { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) };
  return new Promise((resolve, reject) => {
    const req = http.request(`${node.url}${apiPath}`, { method, headers, localAddress: from }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        let parsed = null;
        try {
          parsed = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch {
          // not JSON: the status says enough
        }
        resolve({ status: res.statusCode, body: parsed });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(payload);
  });
}

async function eventually(check, { timeoutMs = 20000, what }) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check().catch(() => null);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// Dials until the target is found: presence of a fresh registration reaches the others at once,
// but a test that just restarted something has to wait for it.
async function dialUntilPassed(t, from, host, password) {
  return eventually(
    async () => {
      from.send({ type: 'dial', targetId: host.id, password, deviceName: 'Operatør', sdpOffer: offer });
      const r = await Promise.race([
        host.next('incoming_connection', 1500),
        from.next('dial_response', 1500).then(async (resp) => {
          if (resp.reason !== texts.offline) throw new Error(`refused: ${resp.reason}`);
          // Let this attempt's waiter for the host expire, so the next attempt's frame is not
          // taken by it.
          await new Promise((r) => setTimeout(r, 1600));
          return null;
        }),
      ]);
      return r;
    },
    { what: `a dial to ${host.id}` },
  );
}

// A session that has got as far as the answer: both sides think it runs.
async function runningSession(t, hostNode, operatorNode) {
  const host = await register(t, hostNode, { password: 'k7m2pq' });
  const operator = await register(t, operatorNode);
  operator.send({ type: 'dial', targetId: host.id, password: 'k7m2pq', deviceName: 'Operatør', sdpOffer: offer });
  await host.next('incoming_connection');
  host.send({ type: 'dial_answer', targetId: operator.id, accepted: true, sdpAnswer: answer });
  assert.equal((await operator.next('dial_response')).success, true);
  return { host, operator };
}

async function relays(from, to) {
  from.send({ type: 'ice_candidate', targetId: to.id, candidate });
  assert.equal((await to.next('ice_candidate')).fromId, from.id);
}

describe('sessions across nodes', () => {
  test('devices on different nodes go through the whole flow, and both sides hear the end', async (t) => {
    const host = await register(t, nodes[0], { password: 'k7m2pq', deviceName: 'Skarvo Linux Desktop' });
    const operator = await register(t, nodes[1], { deviceName: 'Skarvo Web Klient' });

    operator.send({ type: 'dial', targetId: host.id, password: 'k7m2pq', deviceName: 'Operatør', sdpOffer: offer });
    const incoming = await host.next('incoming_connection');
    assert.equal(incoming.fromId, operator.id);
    assert.equal(incoming.deviceName, 'Operatør');
    assert.deepEqual(incoming.sdpOffer, offer);
    assert.equal(incoming.unattended, undefined, 'a passcode dial asks for consent');

    host.send({ type: 'ice_candidate', targetId: operator.id, candidate });
    assert.deepEqual((await operator.next('ice_candidate')).candidate, candidate, 'candidates flow before the answer');
    host.send({ type: 'dial_answer', targetId: operator.id, accepted: true, sdpAnswer: answer });
    const response = await operator.next('dial_response');
    assert.deepEqual(
      { success: response.success, sdpAnswer: response.sdpAnswer, targetId: response.targetId },
      { success: true, sdpAnswer: answer, targetId: host.id },
    );
    assert.equal(response.remoteDeviceName, 'Skarvo Linux Desktop');
    assert.equal(response.isDesktop, true);

    operator.send({ type: 'ice_candidate', targetId: host.id, candidate });
    const relayed = await host.next('ice_candidate');
    assert.equal(relayed.fromId, operator.id);

    operator.send({ type: 'hangup', targetId: host.id, reason: 'Operatøren avsluttet' });
    assert.equal((await host.next('session_ended')).reason, 'Operatøren avsluttet');

    // The session is over on both nodes: the host can be dialled again, unattended this time.
    host.send({ type: 'register', password: 'k7m2pq', permanentPassword: 'langt-passord', allowUnattended: true, deviceName: 'Skarvo Linux Desktop' });
    await host.drain(200);
    operator.send({ type: 'dial', targetId: host.id, password: 'langt-passord', deviceName: 'Operatør', sdpOffer: offer });
    assert.equal((await host.next('incoming_connection')).unattended, true);
    host.send({ type: 'dial_answer', targetId: operator.id, accepted: false, reason: 'Nei takk' });
    assert.deepEqual(await operator.next('dial_response'), { type: 'dial_response', success: false, reason: 'Nei takk' });
  });

  test('refusals of the target node reach the dialler on its own node', async (t) => {
    const host = await register(t, nodes[0], { password: 'k7m2pq' });
    const operator = await register(t, nodes[2]);
    operator.send({ type: 'dial', targetId: host.id, password: 'feil00', deviceName: 'Operatør', sdpOffer: offer });
    assert.equal((await operator.next('dial_response')).reason, texts.wrongPassword);
    operator.send({ type: 'dial', targetId: '100 000 001', password: 'k7m2pq', deviceName: 'Operatør', sdpOffer: offer });
    assert.equal((await operator.next('dial_response')).reason, texts.offline);
    assert.deepEqual(await host.drain(), [], 'the host heard of none of them');
  });

  test('a third party on a third node cannot reach into a session, nor take the busy host', async (t) => {
    const host = await register(t, nodes[0], { password: 'k7m2pq' });
    const operator = await register(t, nodes[1]);
    const intruder = await register(t, nodes[2], { password: 'x9x9x9' });
    operator.send({ type: 'dial', targetId: host.id, password: 'k7m2pq', deviceName: 'Operatør', sdpOffer: offer });
    await host.next('incoming_connection');

    for (const target of [host.id, operator.id]) {
      intruder.send({ type: 'hangup', targetId: target, reason: 'falsk' });
      intruder.send({ type: 'ice_candidate', targetId: target, candidate });
      intruder.send({ type: 'dial_answer', targetId: target, accepted: true, sdpAnswer: answer });
    }
    intruder.send({ type: 'dial', targetId: host.id, password: 'k7m2pq', deviceName: 'Inntrenger', sdpOffer: offer });
    assert.equal((await intruder.next('dial_response')).reason, texts.busy);
    assert.deepEqual(await host.drain(), []);
    assert.deepEqual(await operator.drain(), []);

    host.send({ type: 'dial_answer', targetId: operator.id, accepted: true, sdpAnswer: answer });
    assert.equal((await operator.next('dial_response')).success, true, 'the real session is untouched');
  });

  test('an ID is unique across nodes: asking for one held on another node gets a fresh one', async (t) => {
    const first = await register(t, nodes[0]);
    const second = await register(t, nodes[1], { clientId: first.id });
    assert.notEqual(second.id, first.id);
  });

  test('a device that moves to another node keeps its ID and its ownership', async (t) => {
    const first = await register(t, nodes[0], { password: 'k7m2pq' });
    const { deviceSecret } = first.registered;
    assert.ok(deviceSecret, 'a new device is made the owner of its ID');
    // Its new link reaches another node while the old one still lingers on the first.
    const moved = await register(t, nodes[1], { clientId: first.id, deviceSecret, password: 'k7m2pq' });
    assert.equal(moved.id, first.id);
    assert.equal(moved.registered.deviceSecret, undefined, 'still the owner: no new secret');
    assert.equal((await first.closed).code, 4001, 'the stale connection on the old node is closed');

    const operator = await register(t, nodes[2]);
    operator.send({ type: 'dial', targetId: moved.id, password: 'k7m2pq', deviceName: 'Operatør', sdpOffer: offer });
    assert.equal((await moved.next('incoming_connection')).fromId, operator.id, 'reached on its new node');
    moved.send({ type: 'dial_answer', targetId: operator.id, accepted: false, reason: 'Nei takk' });
    assert.equal((await operator.next('dial_response')).reason, 'Nei takk');

    moved.ws.close();
    await moved.closed;
    // Offline, its ID stays reserved for it on every node.
    for (const [node, fields] of [[nodes[2], {}], [nodes[0], { deviceSecret: 'A'.repeat(43) }]]) {
      const other = await register(t, node, { clientId: first.id, ...fields });
      assert.notEqual(other.id, first.id);
    }
    const back = await register(t, nodes[2], { clientId: first.id, deviceSecret });
    assert.equal(back.id, first.id);
    assert.equal(back.registered.deviceSecret, undefined);
  });

  test('guess limits hold across nodes for the guesser, not for the owner', async (t) => {
    const host = await register(t, nodes[0], { password: 'k7m2pq' });
    // One address guesses through all three nodes: three wrong guesses in all use up its free ones
    // at this host.
    nextAddress += 1;
    const guesserAddress = { localAddress: `127.0.3.${nextAddress}` };
    for (let i = 0; i < 3; i += 1) {
      const guesser = await Client.register(t, nodes[i % 3], {}, guesserAddress);
      guesser.send({ type: 'dial', targetId: host.id, password: `feil0${i}`, deviceName: 'Gjetter', sdpOffer: offer });
      assert.equal((await guesser.next('dial_response')).reason, texts.wrongPassword, `guess ${i}\n${nodes.map((n) => n.log() ?? '').join('\n----\n')}`);
    }
    const again = await Client.register(t, nodes[2], {}, guesserAddress);
    again.send({ type: 'dial', targetId: host.id, password: 'k7m2pq', deviceName: 'Gjetter', sdpOffer: offer });
    assert.equal((await again.next('dial_response')).reason, texts.tooMany);
    assert.deepEqual(await host.drain(), []);
    // The owner, from an address of its own, is not locked out by a stranger's guesses.
    const owner = await register(t, nodes[1]);
    owner.send({ type: 'dial', targetId: host.id, password: 'k7m2pq', deviceName: 'Eier', sdpOffer: offer });
    assert.equal((await host.next('incoming_connection')).fromId, owner.id);
  });
});

describe('accounts across nodes', () => {
  test('an account made through one node signs in through another and sees its devices online', async (t) => {
    const machine = await register(t, nodes[2]);
    const email = `kari-${Date.now()}@example.no`;
    const made = await api(nodes[0], 'POST', '/api/auth/register', { body: { name: 'Kari', email, password: 'hemmelig-passord' } });
    assert.equal(made.status, 201);
    const login = await api(nodes[1], 'POST', '/api/auth/login', { body: { email: email.toUpperCase(), password: 'hemmelig-passord' } });
    assert.equal(login.status, 200);
    const { token } = login.body;
    for (const [deviceId, alias] of [[machine.id, 'Kontoret'], ['100 000 002', 'Hytta']]) {
      const added = await api(nodes[0], 'POST', '/api/devices', { token, body: { deviceId, alias, platform: 'Linux', passwordBox: 'v1:aXY=:Ym94' } });
      assert.equal(added.status, 201, JSON.stringify(added.body));
    }
    const list = await api(nodes[1], 'GET', '/api/devices', { token });
    assert.equal(list.status, 200);
    const byAlias = Object.fromEntries(list.body.devices.map((d) => [d.alias, d]));
    assert.equal(byAlias.Kontoret.isOnline, true, 'online on another node');
    assert.equal(byAlias.Hytta.isOnline, false);
    assert.equal(byAlias.Kontoret.passwordBox, 'v1:aXY=:Ym94', 'every node returns the box as saved');
  });

  test('failed sign-ins hold across nodes for the guesser, not for the owner', async () => {
    const email = `ola-${Date.now()}@example.no`;
    const made = await api(nodes[0], 'POST', '/api/auth/register', { body: { name: 'Ola', email, password: 'riktig-passord' } });
    assert.equal(made.status, 201);
    nextAddress += 1;
    const guesser = `127.0.3.${nextAddress}`;
    for (let i = 0; i < 5; i += 1) {
      const r = await api(nodes[i % 3], 'POST', '/api/auth/login', { from: guesser, body: { email, password: `feil-passord-${i}` } });
      assert.equal(r.status, 401);
    }
    const late = await api(nodes[2], 'POST', '/api/auth/login', { from: guesser, body: { email, password: 'riktig-passord' } });
    assert.equal(late.status, 429, 'five failures spread over three nodes lock that address out of the account');
    nextAddress += 1;
    const owner = await api(nodes[1], 'POST', '/api/auth/login', { from: `127.0.3.${nextAddress}`, body: { email, password: 'riktig-passord' } });
    assert.equal(owner.status, 200, 'the owner, from an address of its own, still signs in');
  });

  test('with PostgreSQL down the account API answers 503 and signaling goes on', async (t) => {
    await postgres.stop();
    try {
      const r = await api(nodes[1], 'POST', '/api/auth/login', { body: { email: 'kari@example.no', password: 'hemmelig-passord' } });
      assert.equal(r.status, 503);
      assert.match(r.body.error, /utilgjengelig/);
      const host = await register(t, nodes[0], { password: 'k7m2pq' });
      const operator = await register(t, nodes[1]);
      operator.send({ type: 'dial', targetId: host.id, password: 'k7m2pq', deviceName: 'Operatør', sdpOffer: offer });
      await host.next('incoming_connection');
    } finally {
      await postgres.restart();
    }
    const back = await api(nodes[1], 'POST', '/api/auth/login', { body: { email: 'ingen@example.no', password: 'hemmelig-passord' } });
    assert.equal(back.status, 401, 'the store reconnects by itself');
  });
});

describe('a target\'s daily cap of wrong passwords counts every node\'s guesses once', () => {
  let capped;
  before(async () => {
    capped = [];
    for (const name of ['d', 'e']) capped.push(await startNode({ redis, postgres, name, args: ['--guesses-per-target', '3'] }));
  });
  after(() => Promise.all((capped ?? []).map((n) => n.stop())));

  test('dials at a device that moved to a node that saw none of the failures', async (t) => {
    const first = await register(t, capped[0], { password: 'k7m2pq' });
    const dial = (from, password) => from.send({ type: 'dial', targetId: first.id, password, deviceName: 'Gjetter', sdpOffer: offer });
    for (let i = 0; i < 3; i += 1) {
      const guesser = await register(t, capped[i % 2]);
      dial(guesser, `feil0${i}`);
      assert.equal((await guesser.next('dial_response')).reason, texts.wrongPassword);
    }
    const moved = await register(t, capped[1], { clientId: first.id, deviceSecret: first.registered.deviceSecret, password: 'k7m2pq' });
    assert.equal(moved.id, first.id);
    const late = await register(t, capped[1]);
    dial(late, 'feil03');
    assert.equal((await late.next('dial_response')).reason, texts.wrongPassword, 'past the cap the device is slowed, not locked: one check goes through');
    const owner = await register(t, capped[0]);
    dial(owner, 'k7m2pq');
    assert.equal((await owner.next('dial_response')).reason, texts.tooMany, 'the next within the minute waits');
    assert.deepEqual(await moved.drain(), []);
  });

  test('sign-ins to one account', async () => {
    const email = `per-${Date.now()}@example.no`;
    assert.equal((await api(capped[0], 'POST', '/api/auth/register', { body: { name: 'Per', email, password: 'riktig-passord' } })).status, 201);
    const freshAddress = () => `127.0.3.${(nextAddress += 1)}`;
    // Three addresses, one wrong password each; neither node alone sees the cap's three.
    for (const node of [capped[0], capped[1], capped[0]]) {
      const r = await api(node, 'POST', '/api/auth/login', { from: freshAddress(), body: { email, password: 'feil-passord' } });
      assert.equal(r.status, 401);
    }
    const overCap = await api(capped[1], 'POST', '/api/auth/login', { from: freshAddress(), body: { email, password: 'feil-passord' } });
    assert.equal(overCap.status, 401, 'past the cap the account is slowed, not locked: one check goes through');
    const owner = await api(capped[0], 'POST', '/api/auth/login', { from: freshAddress(), body: { email, password: 'riktig-passord' } });
    assert.equal(owner.status, 429, 'the next within the minute waits, on the other node too');
  });
});

describe('failures', () => {
  test('a node killed with -9: a pending dial fails cleanly, its devices come back elsewhere with their IDs', async (t) => {
    const victim = nodes[2];
    const host = await register(t, victim, { password: 'k7m2pq' });
    const operator = await register(t, nodes[0]);
    operator.send({ type: 'dial', targetId: host.id, password: 'k7m2pq', deviceName: 'Operatør', sdpOffer: offer });
    await host.next('incoming_connection');

    await victim.kill9();
    nodes.splice(2, 1);
    const refused = await operator.next('dial_response', 8000);
    assert.deepEqual(refused, { type: 'dial_response', success: false, reason: texts.hostLeft });

    // The page reconnects 3 s after losing its link, through the balancer to another node.
    await new Promise((r) => setTimeout(r, 3000));
    const back = await register(t, nodes[1], { clientId: host.id, deviceSecret: host.registered.deviceSecret, password: 'k7m2pq' });
    assert.equal(back.id, host.id);
    assert.equal(back.registered.deviceSecret, undefined, 'and stays its owner');
    const incoming = await dialUntilPassed(t, operator, back, 'k7m2pq');
    assert.equal(incoming.fromId, operator.id);
  });

  test('after Redis restarts, nodes rebuild presence and dials work again', async (t) => {
    const host = await register(t, nodes[0], { password: 'k7m2pq' });
    const operator = await register(t, nodes[1]);
    const port = redis.port;
    await redis.kill9();
    redis = await startRedis(port);
    const incoming = await dialUntilPassed(t, operator, host, 'k7m2pq');
    assert.equal(incoming.fromId, operator.id);
  });

  test('while Redis is away sessions on one node relay on, cross-node ones that lose a message are ended and told, the rest survive', async (t) => {
    const local = await runningSession(t, nodes[0], nodes[0]);
    const speaking = await runningSession(t, nodes[0], nodes[1]);
    const quiet = await runningSession(t, nodes[0], nodes[1]);
    const port = redis.port;
    await redis.kill9();

    await relays(local.operator, local.host);
    await relays(local.host, local.operator);
    speaking.operator.send({ type: 'ice_candidate', targetId: speaking.host.id, candidate });
    assert.equal((await speaking.operator.next('session_ended', 5000)).reason, texts.hostLost);
    // Longer than a node's liveness lasts in Redis.
    await new Promise((r) => setTimeout(r, 3000));
    redis = await startRedis(port);

    // Once a fresh dial across the nodes passes, both listen again and have beaten.
    const probeHost = await eventually(() => register(t, nodes[0], { password: 'k7m2pq' }), { what: 'a registration after the restart' });
    const probeOperator = await eventually(() => register(t, nodes[1]), { what: 'a registration after the restart' });
    await dialUntilPassed(t, probeOperator, probeHost, 'k7m2pq');
    await new Promise((r) => setTimeout(r, 2500));

    await relays(quiet.operator, quiet.host);
    await relays(quiet.host, quiet.operator);
    // The host's node still held the session its partner's node had ended: it learns so now.
    speaking.host.send({ type: 'ice_candidate', targetId: speaking.operator.id, candidate });
    assert.equal((await speaking.host.next('session_ended', 5000)).reason, texts.operatorLost);
    assert.equal(speaking.host.inbox.filter((m) => m.type === 'ice_candidate').length, 0);
  });
});
