import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Client, offer, candidate } from './harness.js';
import { startServer } from '../support/server.js';
import { transports } from '../support/tls.js';

const tooMany = 'For mange forsøk. Prøv igjen senere.';

async function dial(op, targetId, password) {
  op.send({ type: 'dial', targetId, password, sdpOffer: offer, deviceName: 'op' });
  return op.next('dial_response');
}

test('a stranger\'s wrong guesses do not lock the owner out; past the daily cap the target is slowed', async (t) => {
  const server = await startServer({ t, args: ['--guesses-per-target', '6'] });
  const host = await Client.register(t, server, { password: 'abc234' });
  const spare = await Client.register(t, server, { password: 'abc234' });
  // One stranger keeps guessing until it is held back; that holds back only the stranger.
  const stranger = await Client.register(t, server, {}, { localAddress: '127.0.1.1' });
  const replies = [];
  for (let i = 0; i < 4; i++) replies.push((await dial(stranger, host.id, `wrong${i}`)).reason);
  assert.deepEqual(replies, ['Feil passord.', 'Feil passord.', 'Feil passord.', tooMany]);
  const owner = await Client.register(t, server, {}, { localAddress: '127.0.1.50' });
  owner.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
  await host.next('incoming_connection');
  host.send({ type: 'dial_answer', targetId: owner.id, accepted: false });
  await owner.next('dial_response');

  // A botnet, one guess per address, uses up the target's cap (6 failures a day) ...
  const bots = [];
  for (let i = 0; i < 3; i++) {
    bots.push(await Client.register(t, server, {}, { localAddress: `127.0.1.${i + 2}` }));
    assert.equal((await dial(bots[i], host.id, `bot${i}`)).reason, 'Feil passord.');
  }
  // ... after which an address that failed at it is refused even with the right passcode, and a
  // clean address gets one check a minute: the owner first, a later one waits.
  assert.equal((await dial(bots[0], host.id, 'abc234')).reason, tooMany);
  owner.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
  await host.next('incoming_connection');
  host.send({ type: 'dial_answer', targetId: owner.id, accepted: false });
  await owner.next('dial_response');
  const late = await Client.register(t, server, {}, { localAddress: '127.0.1.60' });
  assert.equal((await dial(late, host.id, 'abc234')).reason, tooMany);
  assert.deepEqual(await host.drain(), []);
  // Another target is not affected.
  late.send({ type: 'dial', targetId: spare.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
  await spare.next('incoming_connection');
});

test('failed dials are limited per source address, across targets and connections', async (t) => {
  const server = await startServer({ t });
  const host = await Client.register(t, server, { password: 'abc234' });
  const source = { localAddress: '127.0.2.1' };
  const attempts = [['100 000 001', 'Enheten er ikke tilkoblet.'], ['42', 'Ukjent partner-ID.'], ['100 000 002', 'Enheten er ikke tilkoblet.'], [host.id, 'Feil passord.'], ['100 000 003', 'Enheten er ikke tilkoblet.']];
  for (const [target, reason] of attempts) {
    // A new connection for every attempt: reconnecting does not reset the count.
    const op = await Client.register(t, server, {}, source);
    assert.equal((await dial(op, target, 'nope00')).reason, reason);
  }
  const op = await Client.register(t, server, {}, source);
  assert.equal((await dial(op, host.id, 'abc234')).reason, tooMany);
  // Others are not held back by that source.
  const honest = await Client.register(t, server, {}, { localAddress: '127.0.2.2' });
  honest.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'ok' });
  await host.next('incoming_connection');
});

for (const transport of transports) {
  test(`over ${transport.name} a silent connection is closed after the heartbeat time-out; heartbeats and pings keep it open`, async (t) => {
    const server = await startServer({ t, args: ['--heartbeat-timeout', '1', ...transport.args(t)] });
    const silent = await Client.register(t, server);
    const chatty = await Client.register(t, server, { password: 'abc234' });
    const pinging = await Client.register(t, server);
    const beat = setInterval(() => { chatty.send({ type: 'heartbeat' }); pinging.ws.ping(); }, 300);
    t.after(() => clearInterval(beat));

    const started = Date.now();
    const { code } = await silent.closed;
    assert.equal(code, 1008);
    assert.ok(Date.now() - started >= 900, 'not before the time-out');
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(chatty.ws.readyState, chatty.ws.OPEN);
    assert.equal(pinging.ws.readyState, pinging.ws.OPEN, 'a WebSocket ping shows the peer is there too');
    assert.deepEqual(chatty.inbox.filter((m) => m.type !== undefined), [], 'heartbeats get no answer');

    // The timed-out device is offline now.
    chatty.send({ type: 'dial', targetId: silent.id, password: 'abc234', sdpOffer: offer, deviceName: 'c' });
    assert.equal((await chatty.next('dial_response')).reason, 'Enheten er ikke tilkoblet.');
  });
}

test('malformed frames are ignored and the connection stays', async (t) => {
  const server = await startServer({ t });
  const host = await Client.register(t, server);
  const op = await Client.register(t, server);
  const junk = [
    'not json', '{"type":', '[]', '42', 'null', '"register"', '{}', '{"type":42}', '{"type":null}',
    '{"type":"nonsense"}', '{"type":"REGISTER"}', '[{"type":"register"}]',
    '['.repeat(100000) + ']'.repeat(100000), '{"a":'.repeat(5000) + '1' + '}'.repeat(5000),
    JSON.stringify({ type: 'dial', targetId: 123456789, password: 'abc234', sdpOffer: offer }),
    JSON.stringify({ type: 'dial', targetId: ['123', '456', '789'], password: 'abc234' }),
    JSON.stringify({ type: 'ice_candidate', targetId: host.id }),
    JSON.stringify({ type: 'hangup', targetId: null }),
    JSON.stringify({ type: 'dial_answer', targetId: host.id, accepted: 'yes' }),
  ];
  for (const frame of junk) op.send(frame);
  op.ws.send(Buffer.from([0, 1, 2, 3]), { binary: true });
  // Only the malformed dials got a refusal; nothing else answered, nobody was disturbed.
  const got = await op.drain();
  assert.deepEqual(got.map((m) => m.reason), ['Ukjent partner-ID.', 'Ukjent partner-ID.']);
  assert.deepEqual(await host.drain(), []);
  assert.equal(op.ws.readyState, op.ws.OPEN);
  op.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
  await host.next('incoming_connection');
});

test('frames above the size limit close the connection; frames below it are relayed', async (t) => {
  const server = await startServer({ t });
  const host = await Client.register(t, server);
  const op = await Client.register(t, server);
  op.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
  await host.next('incoming_connection');

  const big = { ...candidate, candidate: 'x'.repeat(250 * 1024) };
  op.send({ type: 'ice_candidate', targetId: host.id, candidate: big });
  assert.equal((await host.next('ice_candidate')).candidate.candidate.length, big.candidate.length);

  op.send({ type: 'ice_candidate', targetId: host.id, candidate: { candidate: 'y'.repeat(256 * 1024) } });
  assert.equal((await op.closed).code, 1009);
  // Its partner learns that the session is gone.
  assert.equal((await host.next('session_ended')).reason, 'Partneren koblet fra før økten startet.');
});

test('--max-frame sets the limit', async (t) => {
  const server = await startServer({ t, args: ['--max-frame', '2048'] });
  const c = await Client.register(t, server);
  c.send({ type: 'heartbeat', pad: 'z'.repeat(3000) });
  assert.equal((await c.closed).code, 1009);
});
