// Connection-level limits: what one address, a silent socket or a peer that stops reading can
// hold, and whose address counts behind a reverse proxy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { Client, offer, candidate } from './harness.js';
import { startServer } from '../support/server.js';
import { transports } from '../support/tls.js';

const tooMany = 'For mange forsøk. Prøv igjen senere.';

function open(server, options = {}) {
  const ws = new WebSocket(server.wsUrl, { rejectUnauthorized: false, ...options });
  const closed = new Promise((resolve) => ws.once('close', (code, reason) => resolve({ code, reason: String(reason) })));
  const opened = new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  return { ws, closed, opened };
}

async function healthy(server, localAddress) {
  const { request } = await import('node:http');
  return new Promise((resolve, reject) => {
    request({ host: '127.0.0.1', port: server.port, path: '/healthz', localAddress }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    }).on('error', reject).end();
  });
}

test('one address holds at most its share of connections; others still get in', async (t) => {
  const server = await startServer({ t, args: ['--max-connections-per-address', '3'] });
  const held = [];
  for (let i = 0; i < 3; i++) {
    const c = open(server, { localAddress: '127.0.3.1' });
    t.after(() => c.ws.terminate());
    await c.opened;
    held.push(c);
  }
  const extra = open(server, { localAddress: '127.0.3.1' });
  t.after(() => extra.ws.terminate());
  assert.deepEqual(await extra.closed, { code: 1013, reason: 'too many connections from this address' });
  assert.equal(await healthy(server, '127.0.3.1'), 429);
  assert.equal(await healthy(server, '127.0.3.2'), 200);
  await Client.register(t, server, {}, { localAddress: '127.0.3.2' });
  assert.match(server.log(), /connection from 127\.0\.3\.1 refused: 3 connections open from that address/);
  // A slot frees when a connection ends.
  held[0].ws.close();
  await held[0].closed;
  await Client.register(t, server, {}, { localAddress: '127.0.3.1' });
});

test('past the total the server refuses new sockets at once and says so in its log', async (t) => {
  const server = await startServer({ t, args: ['--max-connections', '2'] });
  for (let i = 0; i < 2; i++) await Client.register(t, server, {}, { localAddress: `127.0.4.${i + 1}` });
  const refused = open(server, { localAddress: '127.0.4.9' });
  t.after(() => refused.ws.terminate());
  await assert.rejects(refused.opened);
  assert.match(server.log(), /refused: 2 connections open, the most allowed/);
});

for (const transport of transports) {
  test(`over ${transport.name} a connection that does not register in time is closed; a registered one stays`, async (t) => {
    const server = await startServer({ t, args: ['--register-timeout', '1', ...transport.args(t)] });
    const idle = open(server);
    t.after(() => idle.ws.terminate());
    await idle.opened;
    const device = await Client.register(t, server);
    const beat = setInterval(() => { idle.ws.send('{"type":"heartbeat"}'); device.send({ type: 'heartbeat' }); }, 200);
    t.after(() => clearInterval(beat));
    assert.deepEqual(await idle.closed, { code: 1008, reason: 'register timeout' });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(device.ws.readyState, WebSocket.OPEN);
  });

  test(`over ${transport.name} a peer that stops reading is dropped after the write time-out and goes offline`, async (t) => {
    const server = await startServer({ t, args: ['--write-timeout', '2', ...transport.args(t)] });
    const host = await Client.register(t, server);
    const op = await Client.register(t, server);
    op.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
    await host.next('incoming_connection');
    host.send({ type: 'dial_answer', targetId: op.id, accepted: true, sdpAnswer: offer });
    await op.next('dial_response');
    host.ws._socket.pause();  // the host's side reads nothing more from here on
    const big = { ...candidate, candidate: 'x'.repeat(200 * 1024) };
    const flood = setInterval(() => {
      if (op.ws.readyState === WebSocket.OPEN) op.send({ type: 'ice_candidate', targetId: host.id, candidate: big });
    }, 20);
    t.after(() => clearInterval(flood));
    const started = Date.now();
    assert.equal((await op.next('session_ended', 20000)).reason, 'Forbindelsen til verten ble brutt.');
    clearInterval(flood);
    assert.ok(Date.now() - started < 15000);
    assert.match(server.log(), /dropped: (a write took longer than 2 s|\d+ bytes waiting to be sent)/);
    op.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
    assert.equal((await op.next('dial_response')).reason, 'Enheten er ikke tilkoblet.');
  });
}

test('behind a trusted proxy each client is counted under its own address', async (t) => {
  const via = (address) => ({ headers: { 'X-Forwarded-For': address } });
  const dialFrom = async (server, client, target, password) => {
    client.send({ type: 'dial', targetId: target, password, sdpOffer: offer, deviceName: 'op' });
    return (await client.next('dial_response')).reason;
  };

  await t.test('with --trusted-proxy, one user\'s failures hold back only that user', async (st) => {
    const server = await startServer({ t: st, args: ['--trusted-proxy', '127.0.0.1'] });
    const host = await Client.register(st, server);
    const other = await Client.register(st, server);
    const guesser = await Client.register(st, server, {}, via('203.0.113.7'));
    for (let i = 0; i < 5; i++) await dialFrom(server, guesser, `100 000 00${i}`, 'x');
    assert.equal(await dialFrom(server, guesser, host.id, 'abc234'), tooMany);
    const honest = await Client.register(st, server, {}, via('198.51.100.4'));
    honest.send({ type: 'dial', targetId: other.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
    await other.next('incoming_connection');
  });

  await t.test('a proxy that adds its own header line after the client\'s is the one believed', async (st) => {
    const server = await startServer({ t: st, args: ['--trusted-proxy', '127.0.0.1'] });
    const host = await Client.register(st, server);
    for (let i = 0; i < 5; i++) {
      const c = await Client.register(st, server, {}, via([`203.0.113.${i}`, '198.51.100.7']));
      await dialFrom(server, c, `100 000 00${i}`, 'x');
    }
    const c = await Client.register(st, server, {}, via(['203.0.113.99', '198.51.100.7']));
    assert.equal(await dialFrom(server, c, host.id, 'abc234'), tooMany);
  });

  await t.test('without it, the header is ignored and cannot dodge the limits', async (st) => {
    const server = await startServer({ t: st });
    const host = await Client.register(st, server);
    for (let i = 0; i < 5; i++) {
      const c = await Client.register(st, server, {}, { localAddress: '127.0.5.1', ...via(`203.0.113.${i}`) });
      await dialFrom(server, c, `100 000 00${i}`, 'x');
    }
    const c = await Client.register(st, server, {}, { localAddress: '127.0.5.1', ...via('198.51.100.99') });
    assert.equal(await dialFrom(server, c, host.id, 'abc234'), tooMany);
  });
});

test('one IPv6 /56 or /48 holds a bounded share however many /64s it spreads over', async (t) => {
  // Two per /64, so eight per /56 and sixteen per /48; the clients are told apart behind a proxy.
  const server = await startServer({ t, args: ['--trusted-proxy', '127.0.0.1', '--max-connections-per-address', '2'] });
  const from = async (address) => {
    const c = open(server, { headers: { 'X-Forwarded-For': address } });
    t.after(() => c.ws.terminate());
    const outcome = await Promise.race([c.opened.then(() => 'open'), c.closed]);
    if (outcome !== 'open') return outcome;
    return Promise.race([c.closed, new Promise((r) => setTimeout(() => r('open'), 100))]);
  };
  const results = [];
  for (let net = 0; net < 8; net++) for (let i = 0; i < 2; i++) results.push(await from(`2001:db8:1:${net}::${i + 1}`));
  const refused = { code: 1013, reason: 'too many connections from this address' };
  assert.deepEqual(results.slice(0, 8), Array(8).fill('open'), 'four /64s of one /56, two each');
  assert.deepEqual(results.slice(8), Array(8).fill(refused), 'the rest of that /56 is refused');
  assert.match(server.log(), /connection from 2001:db8:1:4::\/64 refused: 8 connections open from its \/56/);

  await new Promise((r) => setTimeout(r, 1100)); // refusals are logged at most once a second
  for (let sub = 1; sub < 4; sub++) for (let i = 0; i < 4; i++) results.push(await from(`2001:db8:1:${sub}00${i}::1`));
  const perSite = results.slice(16);
  assert.equal(perSite.filter((r) => r === 'open').length, 8, 'the /48 stops at sixteen');
  assert.match(server.log(), /refused: 16 connections open from its \/48/);
  assert.equal(await from('2001:db8:2::1'), 'open', 'another /48 is not affected');
});

test('sockets that register no device have a budget of their own, so devices still get in', async (t) => {
  const server = await startServer({ t, args: ['--max-connections', '6', '--max-unregistered-connections', '2'] });
  const idle = [open(server, { localAddress: '127.0.6.1' }), open(server, { localAddress: '127.0.6.2' })];
  for (const c of idle) {
    t.after(() => c.ws.terminate());
    await c.opened;
  }
  const third = open(server, { localAddress: '127.0.6.3' });
  t.after(() => third.ws.terminate());
  await assert.rejects(third.opened, 'a third silent socket finds the budget spent');
  assert.match(server.log(), /refused: 6 connections open, the most allowed, or 2 of them not registered/);
  // Registering frees the budget for the next one.
  idle[0].ws.send(JSON.stringify({ type: 'register', clientId: null, password: 'abc234', permanentPassword: '', allowUnattended: false, deviceName: 'd' }));
  await new Promise((resolve) => idle[0].ws.once('message', resolve));
  const device = await Client.register(t, server, {}, { localAddress: '127.0.6.4' });
  assert.ok(device.id);
});
