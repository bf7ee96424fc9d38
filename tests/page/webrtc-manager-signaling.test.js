import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';

import { WebRtcManager } from '../../page/webrtc-manager.js';
import { defaultSignalingUrl } from '../../page/config.js';
import { FakeWebSocket, installFakes, recordingOptions, logged } from './webrtc-manager-fakes.js';

let env;
beforeEach(() => {
  env = installFakes();
  mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
});
afterEach(() => {
  mock.timers.reset();
  env.restore();
});

function connected(extra) {
  const rec = recordingOptions(extra);
  const rtc = new WebRtcManager(rec.options);
  rtc.connectSignaling();
  const ws = FakeWebSocket.instances.at(-1);
  ws.serverOpen();
  return { rtc, ws, ...rec };
}

describe('construction', () => {
  test('falsy options take their defaults (the URL from the page configuration) and callbacks default to no-ops', () => {
    const rtc = new WebRtcManager({ signalingUrl: '', clientId: '', password: null, deviceName: '', allowUnattended: 'yes' });
    assert.equal(rtc.signalingUrl, defaultSignalingUrl);
    assert.equal(rtc.clientId, null);
    assert.equal(rtc.password, '');
    assert.equal(rtc.permanentPassword, '');
    assert.equal(rtc.allowUnattended, true);
    assert.equal(rtc.deviceName, 'Skarvo Client');
    assert.deepEqual(rtc.iceServers, []);
    rtc.onStatusChange('x', 'y');
    rtc.connectSignaling();
  });
});

describe('signaling link', () => {
  test('connect, open and registered walk the statuses with their texts', async () => {
    const { rtc, ws, of } = connected({ password: 'abc234', permanentPassword: 'perm', allowUnattended: true, deviceName: 'Dev' });
    assert.equal(ws.url, 'ws://127.0.0.1:9/ws');
    assert.deepEqual(ws.sent, [
      { type: 'register', clientId: null, password: 'abc234', permanentPassword: 'perm', allowUnattended: true, deviceName: 'Dev' },
    ]);
    await ws.serverSend({ type: 'registered', clientId: '582 194 301', iceServers: [{ urls: 'stun:127.0.0.1:3478' }] });
    assert.deepEqual(of('onStatusChange'), [
      ['connecting', 'Etablerer forbindelse...'],
      ['connected', 'Sikker tilkobling | Tildeler ID...'],
      ['ready', 'Sikker tilkobling (DTLS-SRTP AES-256)'],
    ]);
    assert.deepEqual(of('onRegistered'), [['582 194 301', null]]);
    assert.equal(rtc.clientId, '582 194 301');
    assert.deepEqual(rtc.iceServers, [{ urls: 'stun:127.0.0.1:3478' }]);

    rtc.updateCredentials('newpas');
    assert.equal(ws.sent.at(-1).clientId, '582 194 301');
  });

  const iceCases = [
    { name: 'missing list', iceServers: undefined, check: (s) => s.length === 0 },
    { name: 'null list', iceServers: null, check: (s) => s.length === 0 },
    { name: 'empty list', iceServers: [], check: (s) => s.length === 0 },
  ];
  for (const c of iceCases) {
    test(`registered with ${c.name} stores the right ICE list`, async () => {
      const { rtc, ws } = connected();
      await ws.serverSend({ type: 'registered', clientId: '1', iceServers: c.iceServers });
      assert.ok(c.check(rtc.iceServers), JSON.stringify(rtc.iceServers));
    });
  }

  test('a socket that cannot be created reports offline and retries every 3000 ms forever', () => {
    const { options, of } = recordingOptions();
    const rtc = new WebRtcManager(options);
    FakeWebSocket.failNext = new SyntaxError('bad url');
    rtc.connectSignaling();
    assert.deepEqual(of('onStatusChange').at(-1), ['offline', 'Feil ved tilkobling: bad url']);
    mock.timers.tick(2999);
    assert.equal(of('onStatusChange').length, 2);
    mock.timers.tick(1);
    assert.equal(FakeWebSocket.instances.length, 1);
    assert.deepEqual(logged(env.logs, 'log', '[WebRTC] Attempting reconnection to:')[0].args, [
      '[WebRTC] Attempting reconnection to:',
      'ws://127.0.0.1:9/ws',
    ]);
    // The new socket fails to open: connecting and offline alternate every three seconds.
    for (let attempt = 0; attempt < 4; attempt++) {
      FakeWebSocket.instances.at(-1).serverClose();
      assert.deepEqual(of('onStatusChange').at(-1), ['offline', 'Frakoblet sikker VPS. Prøver igjen...']);
      mock.timers.tick(3000);
      assert.deepEqual(of('onStatusChange').at(-1), ['connecting', 'Etablerer forbindelse...']);
    }
    assert.equal(FakeWebSocket.instances.length, 5);
  });

  test('close stops the heartbeat, tears the session down silently and schedules one reconnection', async () => {
    const { rtc, ws, of } = connected({ clientId: '111 222 333' });
    await ws.serverSend({ type: 'registered', clientId: '111 222 333' });
    await rtc.dial('444 555 666', 'pw');
    const pc = rtc.peerConnection;
    ws.serverClose();
    assert.ok(pc.closed);
    assert.equal(rtc.peerConnection, null);
    assert.equal(ws.sentOfType('hangup').length, 0);
    assert.equal(of('onSessionEnded').length, 0);
    assert.deepEqual(of('onStatusChange').at(-1), ['offline', 'Frakoblet sikker VPS. Prøver igjen...']);
    rtc.signaling.scheduleReconnect();
    mock.timers.tick(3000);
    assert.equal(FakeWebSocket.instances.length, 2);
    mock.timers.tick(25000);
    assert.equal(ws.sentOfType('heartbeat').length, 0);
    const next = FakeWebSocket.instances[1];
    next.serverOpen();
    assert.equal(next.sent[0].clientId, '111 222 333');
  });

  describe('device secret', () => {
    const registers = (ws) => ws.sentOfType('register');

    test('the secret handed out with an ID is reported, kept and sent back with that ID only', async () => {
      const { rtc, ws, of } = connected();
      assert.equal('deviceSecret' in registers(ws)[0], false, 'nothing to prove on a first registration');
      await ws.serverSend({ type: 'registered', clientId: '582 194 301', deviceSecret: 's3cr3t' });
      assert.deepEqual(of('onRegistered'), [['582 194 301', 's3cr3t']]);
      rtc.updateCredentials('newpas');
      assert.deepEqual(
        [registers(ws).at(-1).clientId, registers(ws).at(-1).deviceSecret],
        ['582 194 301', 's3cr3t'],
      );
      // The owner's registration is answered without a new secret: the one it has stays.
      await ws.serverSend({ type: 'registered', clientId: '582 194 301' });
      assert.deepEqual(of('onRegistered').at(-1), ['582 194 301', 's3cr3t']);
    });

    test('a stored ID and secret go out with the first register', () => {
      const { ws } = connected({ clientId: '582 194 301', deviceSecret: 's3cr3t' });
      assert.equal(registers(ws)[0].clientId, '582 194 301');
      assert.equal(registers(ws)[0].deviceSecret, 's3cr3t');
    });

    test('a different ID without a secret drops the old secret', async () => {
      const { rtc, ws, of } = connected({ clientId: '582 194 301', deviceSecret: 's3cr3t' });
      await ws.serverSend({ type: 'registered', clientId: '999 888 777' });
      assert.deepEqual(of('onRegistered'), [['999 888 777', null]]);
      rtc.updateCredentials('newpas');
      assert.equal('deviceSecret' in registers(ws).at(-1), false);
    });

    const closes = [
      { name: 'replaced by a newer connection of this device', code: 4001, keeps: false },
      { name: 'an ordinary loss of the link', code: 1006, keeps: true },
    ];
    for (const c of closes) {
      test(`after ${c.name} the next registration ${c.keeps ? 'asks for the same ID' : 'asks for a new ID'}`, () => {
        const { ws } = connected({ clientId: '582 194 301', deviceSecret: 's3cr3t' });
        ws.serverClose(c.code);
        mock.timers.tick(3000);
        const next = FakeWebSocket.instances.at(-1);
        next.serverOpen();
        const reg = registers(next)[0];
        assert.deepEqual([reg.clientId, reg.deviceSecret], c.keeps ? ['582 194 301', 's3cr3t'] : [null, undefined]);
      });
    }
  });

  test('heartbeat every 25000 ms while open, skipped while not open', () => {
    const { ws } = connected();
    mock.timers.tick(24999);
    assert.equal(ws.sentOfType('heartbeat').length, 0);
    mock.timers.tick(1);
    mock.timers.tick(25000);
    assert.deepEqual(ws.sentOfType('heartbeat'), [{ type: 'heartbeat' }, { type: 'heartbeat' }]);
    ws.readyState = 2;
    mock.timers.tick(25000);
    assert.equal(ws.sentOfType('heartbeat').length, 2);
  });

  test('reconnecting while connected replaces the socket; the old one stays silent', () => {
    const { rtc, ws, of } = connected();
    const before = of('onStatusChange').length;
    rtc.connectSignaling();
    assert.ok(ws.closed);
    assert.equal(ws.onclose, null);
    assert.equal(ws.onmessage, null);
    const next = FakeWebSocket.instances.at(-1);
    assert.notEqual(next, ws);
    next.serverOpen();
    assert.deepEqual(of('onStatusChange').slice(before).map((s) => s[0]), ['connecting', 'connected']);
    assert.equal(next.sentOfType('register').length, 1);
    mock.timers.tick(60000);
    assert.equal(FakeWebSocket.instances.length, 2);
    assert.equal(of('onStatusChange').filter((s) => s[0] === 'offline').length, 0);
  });

  test('socket error only logs a warning', () => {
    const { ws, of } = connected();
    const n = of('onStatusChange').length;
    ws.onerror({ type: 'error' });
    assert.equal(of('onStatusChange').length, n);
    assert.equal(logged(env.logs, 'warn', '[WebRTC] Signaling socket error:').length, 1);
  });

  test('frames that are not JSON or unknown types are dropped, the link stays up', async () => {
    const { ws, calls } = connected();
    const n = calls.length;
    await ws.serverSend('not json');
    assert.equal(logged(env.logs, 'error', '[WebRTC] Message parse error:').length, 1);
    await ws.serverSend({ type: 'heartbeat' });
    await ws.serverSend({ type: 'nonsense' });
    await ws.serverSend({ noType: true });
    await ws.serverSend('null');
    assert.equal(calls.length, n);
    assert.equal(logged(env.logs, 'error', '[WebRTC] Message parse error:').length, 1);
  });
});

describe('updateCredentials', () => {
  test('online: sends a complete register at once, keeping absent values', () => {
    const { rtc, ws } = connected({ password: 'old222', permanentPassword: 'perm', allowUnattended: true });
    rtc.updateCredentials('new333');
    assert.deepEqual(ws.sent.at(-1), {
      type: 'register',
      clientId: null,
      password: 'new333',
      permanentPassword: 'perm',
      allowUnattended: true,
      deviceName: 'Skarvo Client',
    });
    rtc.updateCredentials(undefined, { allowUnattended: 0 });
    assert.equal(ws.sent.at(-1).password, 'new333');
    assert.equal(ws.sent.at(-1).allowUnattended, false);
    assert.equal(ws.sent.at(-1).permanentPassword, 'perm');
    rtc.updateCredentials(undefined, { permanentPassword: '' });
    assert.equal(ws.sent.at(-1).permanentPassword, '');
  });

  test('offline: sends nothing; the next open carries the new values', () => {
    const { options } = recordingOptions({ password: 'old222' });
    const rtc = new WebRtcManager(options);
    rtc.updateCredentials('pre444');
    rtc.connectSignaling();
    const ws = FakeWebSocket.instances[0];
    rtc.updateCredentials('mid555', { permanentPassword: 'p2', allowUnattended: true });
    assert.equal(ws.sent.length, 0);
    ws.serverOpen();
    assert.equal(ws.sent.length, 1);
    assert.equal(ws.sent[0].password, 'mid555');
    assert.equal(ws.sent[0].permanentPassword, 'p2');
    assert.equal(ws.sent[0].allowUnattended, true);
  });
});

describe('incoming calls', () => {
  test('the call record carries the caller and sets the partner at once; reject sends its reason', async () => {
    const { rtc, ws, of } = connected();
    await ws.serverSend({ type: 'incoming_connection', fromId: '123 456 789', deviceName: 'Op', sdpOffer: { type: 'offer', sdp: 'o' } });
    assert.equal(rtc.activePartnerId, '123 456 789');
    const [[call]] = of('onIncomingCall');
    assert.equal(call.fromId, '123 456 789');
    assert.equal(call.deviceName, 'Op');
    assert.equal(call.unattended, false);
    call.reject();
    assert.deepEqual(ws.sent.at(-1), {
      type: 'dial_answer',
      targetId: '123 456 789',
      accepted: false,
      reason: 'Verten avviste tilkoblingsforespørselen.',
    });
    call.reject('Nei takk');
    assert.equal(ws.sent.at(-1).reason, 'Nei takk');
    assert.equal(rtc.activePartnerId, '123 456 789');
  });

  test('unattended is turned into a boolean', async () => {
    const { ws, of } = connected();
    await ws.serverSend({ type: 'incoming_connection', fromId: '1', deviceName: 'Op', unattended: 1, sdpOffer: {} });
    assert.equal(of('onIncomingCall')[0][0].unattended, true);
  });

  test('a second call while one is pending is refused at once and the first stays', async () => {
    const { rtc, ws, of } = connected();
    await ws.serverSend({ type: 'incoming_connection', fromId: '111', deviceName: 'A', sdpOffer: { type: 'offer', sdp: 'a' } });
    await ws.serverSend({ type: 'incoming_connection', fromId: '222', deviceName: 'B', sdpOffer: { type: 'offer', sdp: 'b' } });
    assert.equal(of('onIncomingCall').length, 1);
    assert.equal(rtc.activePartnerId, '111');
    assert.deepEqual(ws.sent.at(-1), { type: 'dial_answer', targetId: '222', accepted: false, reason: 'Verten er opptatt i en annen økt.' });
    // Once the first is answered, a new caller gets through.
    of('onIncomingCall')[0][0].reject();
    await ws.serverSend({ type: 'incoming_connection', fromId: '333', deviceName: 'C', sdpOffer: {} });
    assert.equal(of('onIncomingCall').length, 2);
  });
});

describe('dial_response and session_ended', () => {
  test('a refusal tears down, goes back to ready and tells the front end why, in Norwegian', async () => {
    for (const [response, told] of [
      [{ reason: 'Feil passord.' }, { partnerId: null, reason: 'Feil passord.', retryAfter: null }],
      [{ reason: '' }, { partnerId: null, reason: 'Verten avviste tilkoblingsforespørselen.', retryAfter: null }],
      [{}, { partnerId: null, reason: 'Verten avviste tilkoblingsforespørselen.', retryAfter: null }],
      [{ reason: 'For mange forsøk. Prøv igjen senere.', retryAfter: 42 }, { partnerId: null, reason: 'For mange forsøk. Prøv igjen senere.', retryAfter: 42 }],
      [{ reason: 'x', retryAfter: 'soon' }, { partnerId: null, reason: 'x', retryAfter: null }],
    ]) {
      const { rtc, ws, of } = connected();
      await rtc.dial('582 194 301', 'pw');
      const pc = rtc.peerConnection;
      await ws.serverSend({ type: 'dial_response', success: false, ...response });
      assert.deepEqual(of('onDialRefused'), [[told]]);
      assert.deepEqual(env.alerts, []);
      assert.ok(pc.closed);
      assert.equal(rtc.peerConnection, null);
      assert.equal(rtc.activePartnerId, null);
      assert.equal(of('onSessionEnded').length, 0);
      assert.deepEqual(of('onStatusChange').at(-1), ['ready', 'Sikker tilkobling (DTLS-SRTP AES-256)']);
    }
  });

  test('a refusal of a dial given up on is dropped', async () => {
    const { rtc, ws, of } = connected();
    await rtc.dial('582 194 301', 'pw');
    rtc.disconnectSession('Du koblet fra økten.');
    await ws.serverSend({ type: 'dial_response', success: false, reason: 'Feil passord.' });
    assert.deepEqual(of('onDialRefused'), []);
  });

  test('success applies the answer, drains the queue, reports in_session and the session record', async () => {
    const { rtc, ws, of } = connected();
    await rtc.dial('582 194 301', 'pw');
    const pc = rtc.peerConnection;
    await ws.serverSend({ type: 'ice_candidate', candidate: { candidate: 'c1' } });
    assert.equal(rtc.iceCandidateQueue.length, 1);
    await ws.serverSend({ type: 'dial_response', success: true, sdpAnswer: { type: 'answer', sdp: 'a' }, targetId: '582194301', isDesktop: 1 });
    assert.deepEqual(pc.remoteDescription, { type: 'answer', sdp: 'a' });
    assert.deepEqual(pc.addedCandidates, [{ candidate: 'c1' }]);
    assert.deepEqual(of('onStatusChange').at(-1), ['in_session', 'Sikker økt med 582194301 (AES-256)']);
    assert.deepEqual(of('onSessionStarted'), [[{ partnerId: '582194301', deviceName: 'Skarvo Klient', isDesktop: true }]]);
    assert.ok(rtc.telemetryInterval);
  });

  test('a throwing onSessionStarted is logged and changes nothing else', async () => {
    const { rtc, ws } = connected({});
    rtc.onSessionStarted = () => {
      throw new Error('boom');
    };
    await rtc.dial('1', 'pw');
    await ws.serverSend({ type: 'dial_response', success: true, sdpAnswer: { type: 'answer', sdp: 'a' }, targetId: '1', remoteDeviceName: 'Host' });
    assert.equal(logged(env.logs, 'warn', '[WebRTC] onSessionStarted callback error:').length, 1);
    assert.ok(rtc.peerConnection);
  });

  test('success without an answer or without a peer connection does nothing', async () => {
    const { rtc, ws, of } = connected();
    await ws.serverSend({ type: 'dial_response', success: true, sdpAnswer: { type: 'answer', sdp: 'a' }, targetId: '1' });
    await rtc.dial('1', 'pw');
    await ws.serverSend({ type: 'dial_response', success: true, targetId: '1' });
    assert.equal(of('onSessionStarted').length, 0);
    assert.equal(rtc.peerConnection.remoteDescription, null);
  });

  test('session_ended tears down, reports ready and the reason or its default, even when idle', async () => {
    const { rtc, ws, of } = connected();
    await rtc.dial('1', 'pw');
    const pc = rtc.peerConnection;
    await ws.serverSend({ type: 'session_ended', reason: 'Du koblet fra økten.' });
    assert.ok(pc.closed);
    assert.deepEqual(of('onStatusChange').at(-1), ['ready', 'Sikker tilkobling (DTLS-SRTP AES-256)']);
    await ws.serverSend({ type: 'session_ended' });
    assert.deepEqual(of('onSessionEnded'), [['Du koblet fra økten.'], ['Partneren avsluttet økten.']]);
  });

  test('registered during a session still reports ready', async () => {
    const { rtc, ws, of } = connected();
    await rtc.dial('1', 'pw');
    await ws.serverSend({ type: 'registered', clientId: '9' });
    assert.deepEqual(of('onStatusChange').at(-1), ['ready', 'Sikker tilkobling (DTLS-SRTP AES-256)']);
    assert.ok(rtc.peerConnection);
  });
});
