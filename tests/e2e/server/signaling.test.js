import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Client, offer, answer, candidate } from './harness.js';
import { startServer } from '../support/server.js';

const digits = (id) => id.replace(/\D/g, '');

// Operator dials host with the host's passcode and the host accepts; returns both.
async function startSession(t, server, { hostFields = {}, password = 'abc234' } = {}) {
  const host = await Client.register(t, server, { password: 'abc234', deviceName: 'Skarvo Mac Desktop', ...hostFields });
  const op = await Client.register(t, server, { password: 'zzz999', deviceName: 'Operatør-PC' });
  op.send({ type: 'dial', targetId: host.id, password, sdpOffer: offer, deviceName: 'Operatør-PC' });
  const incoming = await host.next('incoming_connection');
  host.send({ type: 'dial_answer', targetId: incoming.fromId, accepted: true, sdpAnswer: answer });
  const response = await op.next('dial_response');
  return { host, op, incoming, response };
}

test('registration assigns grouped nine-digit IDs and honours free requested IDs only', async (t) => {
  const server = await startServer({ t });
  const a = await Client.register(t, server);
  assert.match(a.id, /^\d{3} \d{3} \d{3}$/);

  await t.test('a free requested ID in any written form is granted, grouped', async () => {
    for (const asked of ['123456789', '123 456 780', '123-456-781']) {
      const c = await Client.register(t, server, { clientId: asked });
      assert.equal(digits(c.id), digits(asked));
      assert.match(c.id, /^\d{3} \d{3} \d{3}$/);
    }
  });

  await t.test('an ID held by a live connection is not handed out again (no hijacking)', async () => {
    for (const asked of [a.id, digits(a.id), digits(a.id).replace(/(\d{3})(\d{3})(\d{3})/, '$1-$2-$3')]) {
      const thief = await Client.register(t, server, { clientId: asked });
      assert.notEqual(digits(thief.id), digits(a.id));
    }
  });

  await t.test('malformed requested IDs get a fresh ID', async () => {
    for (const asked of ['12345678', '1234567890', 'abc', 42, { id: 1 }]) {
      const c = await Client.register(t, server, { clientId: asked });
      assert.match(c.id, /^\d{3} \d{3} \d{3}$/);
    }
  });

  await t.test('an ID whose connection has closed goes back to its owner only', async () => {
    const gone = await Client.register(t, server, { clientId: '555 444 333' });
    gone.ws.close();
    await gone.closed;
    await new Promise((r) => setTimeout(r, 100));
    const stranger = await Client.register(t, server, { clientId: '555444333' });
    assert.notEqual(stranger.id, '555 444 333');
    const back = await Client.register(t, server, { clientId: '555444333', deviceSecret: gone.registered.deviceSecret });
    assert.equal(back.id, '555 444 333');
  });
});

test('a repeated register replaces the credentials silently', async (t) => {
  const server = await startServer({ t });
  const host = await Client.register(t, server, { password: 'old111' });
  host.send({ type: 'register', clientId: '999 999 999', password: 'new222', permanentPassword: 'perm-secret', allowUnattended: true, deviceName: 'Skarvo Web Klient' });
  assert.deepEqual(await host.drain(), [], 'no answer to a repeated register');
  const op = await Client.register(t, server);

  op.send({ type: 'dial', targetId: '999 999 999', password: 'new222', sdpOffer: offer, deviceName: 'x' });
  assert.equal((await op.next('dial_response')).reason, 'Enheten er ikke tilkoblet.', 'the ID stays');

  op.send({ type: 'dial', targetId: host.id, password: 'old111', sdpOffer: offer, deviceName: 'x' });
  assert.equal((await op.next('dial_response')).reason, 'Feil passord.');

  op.send({ type: 'dial', targetId: host.id, password: 'perm-secret', sdpOffer: offer, deviceName: 'x' });
  const incoming = await host.next('incoming_connection');
  assert.equal(incoming.unattended, true);
  host.send({ type: 'dial_answer', targetId: incoming.fromId, accepted: true, sdpAnswer: answer });
  const res = await op.next('dial_response');
  assert.equal(res.remoteDeviceName, 'Skarvo Web Klient');
  assert.equal(res.isDesktop, false);
});

test('a full session: dial, answer, candidates both ways, hangup', async (t) => {
  const server = await startServer({ t });
  const { host, op, incoming, response } = await startSession(t, server);
  assert.deepEqual(incoming, { type: 'incoming_connection', fromId: op.id, deviceName: 'Operatør-PC', sdpOffer: offer });
  assert.deepEqual(response, {
    type: 'dial_response', success: true, sdpAnswer: answer, targetId: host.id,
    remoteDeviceName: 'Skarvo Mac Desktop', isDesktop: true,
  });

  op.send({ type: 'ice_candidate', targetId: host.id, candidate });
  assert.deepEqual((await host.next('ice_candidate')).candidate, candidate);
  host.send({ type: 'ice_candidate', targetId: digits(op.id), candidate: { ...candidate, sdpMid: '1' } });
  assert.equal((await op.next('ice_candidate')).candidate.sdpMid, '1');

  op.send({ type: 'heartbeat' });
  op.send({ type: 'hangup', targetId: host.id, reason: 'Du koblet fra økten.' });
  assert.deepEqual(await host.next('session_ended'), { type: 'session_ended', reason: 'Du koblet fra økten.' });

  // The session is over: both may start a new one at once.
  op.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'Operatør-PC' });
  await host.next('incoming_connection');
  assert.deepEqual(await op.drain(), []);
});

test('candidates sent while the host is still deciding are relayed at once', async (t) => {
  const server = await startServer({ t });
  const host = await Client.register(t, server);
  const op = await Client.register(t, server);
  op.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
  await host.next('incoming_connection');
  op.send({ type: 'ice_candidate', targetId: host.id, candidate });
  assert.deepEqual((await host.next('ice_candidate')).candidate, candidate);
});

test('dial refusals carry the server\'s own reasons', async (t) => {
  const server = await startServer({ t });
  const host = await Client.register(t, server, { password: 'abc234', permanentPassword: 'perm-pass', allowUnattended: false });
  const cases = [
    { name: 'malformed ID', targetId: '12 34', password: 'abc234', reason: 'Ukjent partner-ID.' },
    { name: 'ID of nobody online', targetId: '100 000 001', password: 'abc234', reason: 'Enheten er ikke tilkoblet.' },
    { name: 'wrong passcode', targetId: host.id, password: 'abc235', reason: 'Feil passord.' },
    { name: 'empty password', targetId: host.id, password: '', reason: 'Feil passord.' },
    { name: 'password not a string', targetId: host.id, password: 12345, reason: 'Feil passord.' },
    { name: 'permanent password while unattended is off', targetId: host.id, password: 'perm-pass', reason: 'Feil passord.' },
  ];
  for (const [i, c] of cases.entries()) {
    // Its own source address for each case keeps the per-source limit out of the way.
    const op = await Client.register(t, server, {}, { localAddress: `127.0.3.${i + 1}` });
    op.send({ type: 'dial', targetId: c.targetId, password: c.password, sdpOffer: offer, deviceName: 'op' });
    assert.deepEqual(await op.next('dial_response'), { type: 'dial_response', success: false, reason: c.reason }, c.name);
  }
  assert.deepEqual(await host.drain(), [], 'the host hears of no refused dial');

  await t.test('dialling yourself', async () => {
    host.send({ type: 'dial', targetId: host.id.replace(/ /g, '-'), password: 'abc234', sdpOffer: offer, deviceName: 'me' });
    assert.equal((await host.next('dial_response')).reason, 'Du kan ikke koble til deg selv.');
  });

  await t.test('dialling before registering', async () => {
    const stranger = await Client.connect(t, server);
    stranger.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'x' });
    assert.match((await stranger.next('dial_response')).reason, /ikke registrert/);
  });
});

test('an empty permanent password never matches, even with unattended access on', async (t) => {
  const server = await startServer({ t });
  const host = await Client.register(t, server, { password: 'abc234', permanentPassword: '', allowUnattended: true });
  const op = await Client.register(t, server);
  op.send({ type: 'dial', targetId: host.id, password: '', sdpOffer: offer, deviceName: 'op' });
  assert.equal((await op.next('dial_response')).reason, 'Feil passord.');
});

test('unattended only with the permanent password while unattended access is on', async (t) => {
  const server = await startServer({ t });
  const host = await Client.register(t, server, { password: 'abc234', permanentPassword: 'Sommer-2026!', allowUnattended: true });
  const op = await Client.register(t, server);
  op.send({ type: 'dial', targetId: host.id, password: 'Sommer-2026!', sdpOffer: offer, deviceName: 'op' });
  assert.equal((await host.next('incoming_connection')).unattended, true);
  op.send({ type: 'hangup', targetId: host.id, reason: 'x' });
  await host.next('session_ended');

  op.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
  assert.equal('unattended' in (await host.next('incoming_connection')), false, 'a passcode dial asks for consent');
});

test('the host\'s rejection reaches the dialler, with the default reason when none is given', async (t) => {
  const server = await startServer({ t });
  const host = await Client.register(t, server);
  const op = await Client.register(t, server);
  for (const [given, expected] of [['Ikke nå, takk.', 'Ikke nå, takk.'], [undefined, 'Verten avviste tilkoblingsforespørselen.'], ['', 'Verten avviste tilkoblingsforespørselen.']]) {
    op.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
    const incoming = await host.next('incoming_connection');
    host.send({ type: 'dial_answer', targetId: incoming.fromId, accepted: false, reason: given });
    assert.deepEqual(await op.next('dial_response'), { type: 'dial_response', success: false, reason: expected });
  }
});

test('busy hosts and dialers already in a session are refused', async (t) => {
  const server = await startServer({ t });
  const { host, op } = await startSession(t, server);
  const other = await Client.register(t, server);

  other.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'other' });
  assert.equal((await other.next('dial_response')).reason, 'Verten er opptatt i en annen økt.');
  other.send({ type: 'dial', targetId: op.id, password: 'zzz999', sdpOffer: offer, deviceName: 'other' });
  assert.equal((await other.next('dial_response')).reason, 'Verten er opptatt i en annen økt.', 'the operator is busy too');
  op.send({ type: 'dial', targetId: other.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
  assert.equal((await op.next('dial_response')).reason, 'Avslutt den pågående økten før du kobler til en ny.');
  assert.deepEqual(await other.drain(), []);

  await t.test('a busy host is not revealed to a wrong password', async () => {
    const prober = await Client.register(t, server);
    prober.send({ type: 'dial', targetId: host.id, password: 'nope00', sdpOffer: offer, deviceName: 'p' });
    assert.equal((await prober.next('dial_response')).reason, 'Feil passord.');
  });
});

test('a third device cannot answer, feed candidates into or end someone else\'s session', async (t) => {
  const server = await startServer({ t });
  const host = await Client.register(t, server);
  const op = await Client.register(t, server);
  const intruder = await Client.register(t, server);
  op.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
  await host.next('incoming_connection');

  // Pending: the intruder pretends to be the host answering, and sprays candidates and hangups.
  intruder.send({ type: 'dial_answer', targetId: op.id, accepted: true, sdpAnswer: answer });
  intruder.send({ type: 'ice_candidate', targetId: op.id, candidate });
  intruder.send({ type: 'ice_candidate', targetId: host.id, candidate });
  intruder.send({ type: 'hangup', targetId: op.id, reason: 'spoof' });
  intruder.send({ type: 'hangup', targetId: host.id, reason: 'spoof' });
  // The dialer may not answer its own dial either.
  op.send({ type: 'dial_answer', targetId: host.id, accepted: true, sdpAnswer: answer });
  // Members naming the victim do not help.
  intruder.send({ type: 'hangup', targetId: host.id, fromId: op.id, reason: 'spoof' });
  assert.deepEqual(await op.drain(), []);
  assert.deepEqual(await host.drain(), []);

  host.send({ type: 'dial_answer', targetId: op.id, accepted: true, sdpAnswer: answer });
  assert.equal((await op.next('dial_response')).success, true);

  // Running: the same spoofs, plus a second answer from the real host.
  intruder.send({ type: 'ice_candidate', targetId: op.id, candidate });
  intruder.send({ type: 'hangup', targetId: host.id, reason: 'spoof' });
  host.send({ type: 'dial_answer', targetId: op.id, accepted: false, reason: 'late' });
  // Session members naming a device outside the session are not relayed either.
  op.send({ type: 'ice_candidate', targetId: intruder.id, candidate });
  op.send({ type: 'hangup', targetId: intruder.id, reason: 'spoof' });
  assert.deepEqual(await op.drain(), []);
  assert.deepEqual(await host.drain(), []);
  assert.deepEqual(await intruder.drain(), []);
});

test('when one side disconnects the other is told', async (t) => {
  const server = await startServer({ t });

  await t.test('host leaves a pending dial: the dialler gets a refusal', async () => {
    const host = await Client.register(t, server);
    const op = await Client.register(t, server);
    op.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
    await host.next('incoming_connection');
    host.ws.close();
    assert.deepEqual(await op.next('dial_response'), { type: 'dial_response', success: false, reason: 'Verten koblet fra før forespørselen ble besvart.' });
  });

  await t.test('dialler leaves a pending dial: the host gets session_ended', async () => {
    const host = await Client.register(t, server);
    const op = await Client.register(t, server);
    op.send({ type: 'dial', targetId: host.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
    await host.next('incoming_connection');
    op.ws.terminate();
    assert.deepEqual(await host.next('session_ended'), { type: 'session_ended', reason: 'Partneren koblet fra før økten startet.' });
  });

  await t.test('either side leaves a running session: the other gets session_ended', async () => {
    for (const leaver of ['host', 'op']) {
      const pair = await startSession(t, server);
      const stayer = leaver === 'host' ? pair.op : pair.host;
      pair[leaver].ws.terminate();
      const reason = leaver === 'host' ? 'Forbindelsen til verten ble brutt.' : 'Forbindelsen til operatøren ble brutt.';
      assert.deepEqual(await stayer.next('session_ended'), { type: 'session_ended', reason });
      // The one left behind is free again.
      const next = await Client.register(t, server);
      next.send({ type: 'dial', targetId: stayer.id, password: leaver === 'host' ? 'zzz999' : 'abc234', sdpOffer: offer, deviceName: 'n' });
      await stayer.next('incoming_connection');
    }
  });
});

test('a server without ICE settings names no STUN or TURN server to anyone', async (t) => {
  const server = await startServer({ t, withoutStun: true });
  const { host, op, incoming, response } = await startSession(t, server);
  assert.equal(response.success, true);
  const lists = {
    'host registered': host.registered.iceServers,
    'operator registered': op.registered.iceServers,
    incoming_connection: incoming.iceServers,
    dial_response: response.iceServers,
  };
  for (const [message, list] of Object.entries(lists)) assert.deepEqual(list ?? [], [], message);
});

test('TURN entries carry time-limited REST credentials, only for the devices of a passed dial', async (t) => {
  const { createHmac } = await import('node:crypto');
  const server = await startServer({ t, args: ['--stun', 'stun:stun.example.net:3478', '--turn-url', 'turn:turn.example.net:3478?transport=udp',
    '--turn-url', 'turns:turn.example.net:5349', '--turn-secret', 'shared-s3cret', '--turn-ttl', '600'] });
  const before = Math.floor(Date.now() / 1000);
  const c = await Client.register(t, server);
  const op = await Client.register(t, server);
  const stunOnly = [{ urls: ['stun:stun.example.net:3478'] }];
  assert.deepEqual(c.registered.iceServers, stunOnly, 'registering gives no relay');
  op.send({ type: 'dial', targetId: c.id, password: 'feil-kode', sdpOffer: offer, deviceName: 'op' });
  assert.equal((await op.next('dial_response')).iceServers, undefined, 'nor does a refused dial');

  op.send({ type: 'dial', targetId: c.id, password: 'abc234', sdpOffer: offer, deviceName: 'op' });
  const incoming = await c.next('incoming_connection');
  c.send({ type: 'dial_answer', targetId: incoming.fromId, accepted: true, sdpAnswer: answer });
  const accepted = await op.next('dial_response');
  for (const [who, list] of [[c, incoming.iceServers], [op, accepted.iceServers]]) {
    const [stun, turn] = list;
    assert.deepEqual(stun, stunOnly[0]);
    assert.deepEqual(turn.urls, ['turn:turn.example.net:3478?transport=udp', 'turns:turn.example.net:5349']);
    const [expiry, user] = turn.username.split(':');
    assert.equal(user, digits(who.id), 'each device gets credentials of its own');
    assert.ok(Number(expiry) >= before + 600 && Number(expiry) <= before + 602, `expiry ${expiry}`);
    assert.equal(turn.credential, createHmac('sha1', 'shared-s3cret').update(turn.username).digest('base64'));
  }
  assert.doesNotMatch(server.log(), /shared-s3cret/);
});

test('no password, passcode or secret reaches the log', async (t) => {
  const server = await startServer({ t });
  const host = await Client.register(t, server, { password: 'pass7x', permanentPassword: 'Perm4nent-XYZ', allowUnattended: true });
  const op = await Client.register(t, server);
  for (const pw of ['wrong8q', 'Perm4nent-XYZ', 'pass7x']) {
    op.send({ type: 'dial', targetId: host.id, password: pw, sdpOffer: offer, deviceName: 'op' });
    if (pw === 'wrong8q') await op.next('dial_response');
    else {
      await host.next('incoming_connection');
      op.send({ type: 'hangup', targetId: host.id, reason: 'r' });
      await host.next('session_ended');
    }
  }
  await server.stop();
  for (const secret of ['pass7x', 'Perm4nent-XYZ', 'wrong8q', 'abc234']) assert.doesNotMatch(server.log(), new RegExp(secret));
});
