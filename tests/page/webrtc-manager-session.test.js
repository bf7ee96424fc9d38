import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';

import { WebRtcManager } from '../../page/webrtc-manager.js';
import {
  FakeWebSocket,
  FakeRTCPeerConnection,
  FakeTrack,
  FakeMediaStream,
  installFakes,
  recordingOptions,
  flush,
  logged,
} from './webrtc-manager-fakes.js';

let env;
beforeEach(() => {
  env = installFakes();
  mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
});
afterEach(() => {
  mock.timers.reset();
  env.restore();
});

async function registered(extra) {
  const rec = recordingOptions({ deviceName: 'Skarvo Web Klient', ...extra });
  const rtc = new WebRtcManager(rec.options);
  rtc.connectSignaling();
  const ws = FakeWebSocket.instances.at(-1);
  ws.serverOpen();
  await ws.serverSend({ type: 'registered', clientId: '100 200 300', iceServers: [{ urls: 'stun:127.0.0.1:1' }] });
  return { rtc, ws, ...rec };
}

async function incoming(ws, of, fromId = '700 800 900') {
  await ws.serverSend({ type: 'incoming_connection', fromId, deviceName: 'Operatør', sdpOffer: { type: 'offer', sdp: 'o' } });
  return of('onIncomingCall').at(-1)[0];
}

describe('operator dial', () => {
  test('builds the connection, channels, transceivers and offer, then sends dial', async () => {
    const { rtc, ws, of } = await registered();
    await rtc.dial('582 194 301', 'secret');
    const pc = rtc.peerConnection;
    assert.deepEqual(pc.config, { iceServers: [{ urls: 'stun:127.0.0.1:1' }], iceTransportPolicy: 'all', bundlePolicy: 'max-bundle' });
    assert.deepEqual(
      pc.channels.map((c) => [c.label, c.options]),
      [
        ['skarvo-control', { ordered: true }],
        ['skarvo-reliable', { ordered: true }],
      ],
    );
    assert.deepEqual(pc.transceivers, [
      { kind: 'video', init: { direction: 'recvonly' } },
      { kind: 'audio', init: { direction: 'recvonly' } },
    ]);
    assert.deepEqual(pc.offerOptions, { offerToReceiveVideo: true, offerToReceiveAudio: true });
    assert.deepEqual(ws.sent.at(-1), {
      type: 'dial',
      targetId: '582 194 301',
      password: 'secret',
      sdpOffer: { type: 'offer', sdp: 'v=0 offer' },
      deviceName: 'Skarvo Web Klient',
    });
    assert.equal(rtc.activePartnerId, '582 194 301');
    assert.deepEqual(of('onStatusChange').at(-1), ['connecting', 'Oppretter kryptert P2P-økt til 582 194 301...']);

    pc.emitCandidate({ candidate: 'candidate:1', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'u' });
    pc.emitCandidate(null);
    assert.deepEqual(ws.sentOfType('ice_candidate'), [
      { type: 'ice_candidate', targetId: '582 194 301', candidate: { candidate: 'candidate:1', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'u' } },
    ]);

    pc.channels[0].open();
    pc.channels[1].open();
    assert.equal(logged(env.logs, 'log', '[WebRTC] Control DataChannel open!').length, 1);
    assert.equal(logged(env.logs, 'log', '[WebRTC] Reliable DataChannel open!').length, 1);
    pc.channels[0].receive('{"type":"mousemove"}');
    assert.deepEqual(of('onDataMessage'), [['{"type":"mousemove"}']]);
  });

  test('a remote track reaches onRemoteTrack with its stream, or a new stream holding it', async () => {
    const { rtc, of } = await registered();
    await rtc.dial('1', 'pw');
    const track = new FakeTrack('video');
    const stream = new FakeMediaStream([track]);
    rtc.peerConnection.ontrack({ track, streams: [stream] });
    rtc.peerConnection.ontrack({ track, streams: [] });
    const [[first], [second]] = of('onRemoteTrack');
    assert.equal(first, stream);
    assert.deepEqual(second.getTracks(), [track]);
    assert.deepEqual(logged(env.logs, 'log', '[WebRTC] Received remote media track:')[0].args, ['[WebRTC] Received remote media track:', 'video']);
  });

  test('a transceiver error is only a warning', async () => {
    const { rtc, ws } = await registered();
    FakeRTCPeerConnection.failOn = 'addTransceiver';
    await rtc.dial('1', 'pw');
    assert.equal(logged(env.logs, 'warn', '[WebRTC] addTransceiver warning:').length, 2);
    assert.equal(ws.sentOfType('dial').length, 1);
  });

  const failingSteps = ['createOffer', 'setLocalDescription'];
  for (const step of failingSteps) {
    test(`a failing ${step} rejects and leaves nothing half-built`, async () => {
      const { rtc, ws, of } = await registered();
      FakeRTCPeerConnection.failOn = step;
      await assert.rejects(rtc.dial('1', 'pw'), new RegExp(step));
      const pc = FakeRTCPeerConnection.instances.at(-1);
      assert.ok(pc.closed);
      assert.equal(rtc.peerConnection, null);
      assert.equal(rtc.controlChannel, null);
      assert.equal(rtc.reliableChannel, null);
      assert.equal(rtc.activePartnerId, null);
      assert.equal(ws.sentOfType('dial').length, 0);
      assert.deepEqual(of('onStatusChange').at(-1), ['ready', 'Sikker tilkobling (DTLS-SRTP AES-256)']);
    });
  }

  test('dialing on a socket that is not open rejects instead of pretending to send', async () => {
    for (const readyState of [0, 3]) {
      const { rtc, ws } = await registered();
      ws.readyState = readyState;
      await assert.rejects(rtc.dial('1', 'pw'), /Signalforbindelsen er ikke åpen\./);
      assert.equal(rtc.peerConnection, null);
    }
  });

  test('a dial while a session runs first ends the running one', async () => {
    const { rtc, ws, of } = await registered();
    await rtc.dial('111', 'pw');
    const first = rtc.peerConnection;
    await rtc.dial('222', 'pw');
    assert.ok(first.closed);
    assert.deepEqual(ws.sentOfType('hangup'), [{ type: 'hangup', targetId: '111', reason: 'Økten ble avsluttet.' }]);
    assert.deepEqual(of('onSessionEnded'), [['Økten ble avsluttet.']]);
    assert.equal(rtc.activePartnerId, '222');
    assert.notEqual(rtc.peerConnection, first);
  });
});

describe('host accept', () => {
  test('uses the relay servers that came with the dial, else those of the registration', async () => {
    const relay = [{ urls: 'stun:127.0.0.1:1' }, { urls: 'turn:127.0.0.1:3478', username: '1:100200300', credential: 'c' }];
    const { rtc, ws, of } = await registered();
    await ws.serverSend({ type: 'incoming_connection', fromId: '700 800 900', deviceName: 'Op', sdpOffer: { type: 'offer', sdp: 'o' }, iceServers: relay });
    await of('onIncomingCall').at(-1)[0].accept(new FakeMediaStream([new FakeTrack('video')]));
    assert.deepEqual(rtc.peerConnection.config, { iceServers: relay });
    rtc.disconnectSession('ferdig');

    const call = await incoming(ws, of, '700 800 901');
    await call.accept(new FakeMediaStream([new FakeTrack('video')]));
    assert.deepEqual(rtc.peerConnection.config, { iceServers: [{ urls: 'stun:127.0.0.1:1' }] }, 'an earlier server sends none');
  });

  test('answers with the stream, sends dial_answer and reports in_session', async () => {
    const { rtc, ws, of } = await registered();
    const call = await incoming(ws, of);
    // Candidates that arrive while the user decides wait in the queue.
    await ws.serverSend({ type: 'ice_candidate', candidate: { candidate: 'early' } });
    assert.deepEqual(rtc.iceCandidateQueue, [{ candidate: 'early' }]);
    const video = new FakeTrack('video');
    video.onended = () => assert.fail('the front end reaction must be replaced');
    const stream = new FakeMediaStream([video]);
    await call.accept(stream);
    const pc = rtc.peerConnection;
    assert.deepEqual(pc.config, { iceServers: [{ urls: 'stun:127.0.0.1:1' }] });
    assert.deepEqual(pc.tracks, [{ track: video, stream }]);
    assert.deepEqual(pc.remoteDescription, { type: 'offer', sdp: 'o' });
    assert.deepEqual(pc.addedCandidates, [{ candidate: 'early' }]);
    assert.deepEqual(ws.sent.at(-1), { type: 'dial_answer', targetId: '700 800 900', accepted: true, sdpAnswer: { type: 'answer', sdp: 'v=0 answer' } });
    assert.deepEqual(of('onStatusChange').at(-1), ['in_session', 'Fjernstyres sikkert av 700 800 900 (AES-256)']);
    assert.equal(rtc.localStream, stream);
    assert.ok(rtc.telemetryInterval);
    assert.equal(of('onSessionStarted').length, 0);

    pc.emitCandidate({ candidate: 'h1' });
    assert.deepEqual(ws.sent.at(-1), { type: 'ice_candidate', targetId: '700 800 900', candidate: { candidate: 'h1' } });

    // Ending the shared track ends the session once.
    video.onended();
    assert.equal(logged(env.logs, 'log', '[WebRTC] Host local media track ended by user').length, 1);
    assert.deepEqual(ws.sentOfType('hangup'), [{ type: 'hangup', targetId: '700 800 900', reason: 'Skjermdeling ble stoppet av verten.' }]);
    assert.ok(video.stopped);
    assert.equal(video.onended, null);
    assert.deepEqual(of('onSessionEnded'), [['Skjermdeling ble stoppet av verten.']]);
  });

  test('accept without a stream answers without media', async () => {
    const { rtc, ws, of } = await registered();
    const call = await incoming(ws, of);
    await call.accept(null);
    assert.deepEqual(rtc.peerConnection.tracks, []);
    assert.equal(ws.sent.at(-1).accepted, true);
  });

  test('a failing accept rejects, sends no answer and leaves nothing behind', async () => {
    const { rtc, ws, of } = await registered();
    const call = await incoming(ws, of);
    FakeRTCPeerConnection.failOn = 'setRemoteDescription';
    const stream = new FakeMediaStream([new FakeTrack('video')]);
    await assert.rejects(call.accept(stream), /setRemoteDescription failed/);
    assert.equal(ws.sentOfType('dial_answer').length, 0);
    assert.equal(rtc.peerConnection, null);
    assert.ok(FakeRTCPeerConnection.instances.at(-1).closed);
    assert.ok(stream.tracks[0].stopped);
  });

  test('a call while a session runs is refused and the running session is untouched', async () => {
    const { rtc, ws, of } = await registered();
    const call = await incoming(ws, of, '111 111 111');
    await call.accept(null);
    const pc = rtc.peerConnection;
    await ws.serverSend({ type: 'incoming_connection', fromId: '222 222 222', deviceName: 'X', sdpOffer: {} });
    assert.equal(of('onIncomingCall').length, 1);
    assert.equal(rtc.peerConnection, pc);
    assert.equal(pc.closed, false);
    assert.equal(rtc.activePartnerId, '111 111 111');
    assert.deepEqual(ws.sent.at(-1), { type: 'dial_answer', targetId: '222 222 222', accepted: false, reason: 'Verten er opptatt i en annen økt.' });
  });

  test('accepting a stale record while another session runs ends that session first', async () => {
    const { rtc, ws, of } = await registered();
    const stale = await incoming(ws, of, '111 111 111');
    await ws.serverSend({ type: 'session_ended' });
    await (await incoming(ws, of, '222 222 222')).accept(null);
    const running = rtc.peerConnection;
    await stale.accept(null);
    assert.ok(running.closed);
    assert.deepEqual(ws.sentOfType('hangup'), [{ type: 'hangup', targetId: '222 222 222', reason: 'Økten ble avsluttet.' }]);
    assert.equal(rtc.activePartnerId, '111 111 111');
    assert.notEqual(rtc.peerConnection, running);
  });

  test('the operator giving up while the host is asked: ready, ended, and the record still accepts', async () => {
    const { rtc, ws, of } = await registered();
    const call = await incoming(ws, of);
    await ws.serverSend({ type: 'session_ended', reason: 'Du avsluttet økten.' });
    assert.equal(rtc.activePartnerId, null);
    assert.deepEqual(of('onSessionEnded'), [['Du avsluttet økten.']]);
    await call.accept(null);
    assert.equal(ws.sent.at(-1).type, 'dial_answer');
  });

  test('data channels are routed by label; any other label is a shared channel', async () => {
    const { rtc, ws, of } = await registered();
    await (await incoming(ws, of)).accept(null);
    const pc = rtc.peerConnection;
    const control = pc.remoteChannel('skarvo-control');
    const reliable = pc.remoteChannel('skarvo-reliable');
    assert.equal(rtc.controlChannel, control);
    assert.equal(rtc.reliableChannel, reliable);
    control.receive('{"type":"keydown","key":"a"}');
    reliable.receive({ type: 'clipboard', text: 'hei' });
    assert.deepEqual(of('onDataMessage'), [['{"type":"keydown","key":"a"}']]);
    assert.deepEqual(of('onClipboardReceived'), [['hei']]);
  });

  test('a single-channel peer: reliable types to the reliable dispatch, everything else to onDataMessage', async () => {
    const { rtc, ws, of } = await registered();
    await (await incoming(ws, of)).accept(null);
    const shared = rtc.peerConnection.remoteChannel('data');
    assert.equal(rtc.controlChannel, shared);
    assert.equal(rtc.reliableChannel, shared);
    const cases = [
      [{ type: 'chat', text: 'hei', senderId: 'x', timestamp: 5 }, 'onChatMessage'],
      [{ type: 'clipboard', text: 'c' }, 'onClipboardReceived'],
      [{ type: 'file_start', fileId: 'f', name: 'n', size: 1, mimeType: 'text/plain' }, 'onFileTransferStart'],
      [{ type: 'file_chunk', fileId: 'f', chunkIndex: 0, chunkSize: 1, chunk: 'QQ==' }, 'onFileTransferProgress'],
      [{ type: 'file_end', fileId: 'f' }, 'onFileTransferComplete'],
      [{ type: 'mousemove', x: 1, y: 2 }, 'onDataMessage'],
      ['not json', 'onDataMessage'],
      ['42', 'onDataMessage'],
    ];
    for (const [msg, callback] of cases) {
      const before = of(callback).length;
      shared.receive(msg);
      await flush();
      assert.equal(of(callback).length, before + 1, `${JSON.stringify(msg)} -> ${callback}`);
    }
    assert.deepEqual(of('onDataMessage').map((c) => c[0]), ['{"type":"mousemove","x":1,"y":2}', 'not json', '42']);
  });
});

describe('a file picked while the session\'s channel opens', () => {
  // Each side's session before its reliable channel is open, and how to open it.
  const sides = [
    {
      name: 'operator',
      start: async ({ rtc }) => {
        await rtc.dial('1', 'pw');
        return () => rtc.peerConnection.channels.find((c) => c.label === 'skarvo-reliable').open();
      },
    },
    {
      name: 'host',
      start: async ({ rtc, ws, of }) => {
        await (await incoming(ws, of)).accept(null);
        return () => rtc.peerConnection.remoteChannel('skarvo-reliable').open();
      },
    },
  ];
  for (const side of sides) {
    test(`${side.name}: waits for the channel, then sends`, async () => {
      const r = await registered();
      const openChannel = await side.start(r);
      let settled = false;
      const sending = r.rtc.sendFile(new File(['abc'], 'a.txt')).finally(() => (settled = true));
      await flush();
      assert.equal(settled, false, 'the file waits');
      openChannel();
      await sending;
      const types = r.rtc.reliableChannel.sentJson().map((m) => m.type);
      assert.deepEqual(types.filter((t) => t !== 'hello'), ['file_start', 'file_chunk', 'file_end']);
    });
  }

  const ends = [
    { name: 'the session ends', end: (rtc) => rtc.disconnectSession(), error: { message: 'Datakanalen ble lukket under filoverføringen.' } },
    { name: 'the user cancels', end: (rtc, controller) => controller.abort(), error: { name: 'TransferCancelled', by: 'local' } },
  ];
  for (const c of ends) {
    test(`the wait ends when ${c.name}; nothing is sent`, async () => {
      const r = await registered();
      await sides[0].start(r);
      const reliable = r.rtc.reliableChannel;
      const controller = new AbortController();
      const sending = r.rtc.sendFile(new File(['abc'], 'a.txt'), undefined, { signal: controller.signal });
      await flush();
      c.end(r.rtc, controller);
      await assert.rejects(sending, c.error);
      assert.deepEqual(reliable.sent, []);
    });
  }
});

describe('ICE candidates', () => {
  test('added at once with a remote description, errors logged and dropped', async () => {
    const { rtc, ws } = await registered();
    await rtc.dial('1', 'pw');
    const pc = rtc.peerConnection;
    await ws.serverSend({ type: 'dial_response', success: true, sdpAnswer: { type: 'answer', sdp: 'a' }, targetId: '1' });
    await ws.serverSend({ type: 'ice_candidate', candidate: { candidate: 'late' }, fromId: 'whoever' });
    await ws.serverSend({ type: 'ice_candidate', candidate: { bad: true } });
    await ws.serverSend({ type: 'ice_candidate' });
    assert.deepEqual(pc.addedCandidates, [{ candidate: 'late' }]);
    assert.equal(logged(env.logs, 'warn', '[WebRTC] Error adding ICE candidate:').length, 1);
    assert.deepEqual(rtc.iceCandidateQueue, []);
  });

  test('the drain keeps going past a bad candidate and empties the queue', async () => {
    const { rtc, ws } = await registered();
    await rtc.dial('1', 'pw');
    for (const c of [{ candidate: 'a' }, { bad: true }, { candidate: 'b' }]) {
      await ws.serverSend({ type: 'ice_candidate', candidate: c });
    }
    await ws.serverSend({ type: 'dial_response', success: true, sdpAnswer: { type: 'answer', sdp: 'a' }, targetId: '1' });
    assert.deepEqual(rtc.peerConnection.addedCandidates, [{ candidate: 'a' }, { candidate: 'b' }]);
    assert.equal(logged(env.logs, 'warn', '[WebRTC] Error adding queued candidate:').length, 1);
    assert.deepEqual(rtc.iceCandidateQueue, []);
  });

  test('candidates arriving while the answer is being applied are queued, then drained', async () => {
    const { rtc, ws } = await registered();
    await rtc.dial('1', 'pw');
    const applying = ws.serverSend({ type: 'dial_response', success: true, sdpAnswer: { type: 'answer', sdp: 'a' }, targetId: '1' });
    await ws.serverSend({ type: 'ice_candidate', candidate: { candidate: 'mid' } });
    await applying;
    assert.deepEqual(rtc.peerConnection.addedCandidates, [{ candidate: 'mid' }]);
  });
});

describe('input events', () => {
  test('the control channel is chosen by existence, not by state', async () => {
    const { rtc } = await registered();
    await rtc.dial('1', 'pw');
    const [control, reliable] = rtc.peerConnection.channels;
    reliable.open();
    rtc.sendInputEvent({ type: 'mousemove', x: 1, y: 2 });
    assert.deepEqual(reliable.sentJson(), [{ type: 'hello', binaryFileChunks: true }]);
    reliable.sent = [];
    control.open();
    rtc.sendInputEvent({ type: 'mousemove', x: 1, y: 2 });
    assert.deepEqual(control.sentJson(), [{ type: 'mousemove', x: 1, y: 2 }]);
    rtc.controlChannel = null;
    rtc.sendInputEvent({ type: 'keyup', key: 'a', code: 'KeyA' });
    assert.deepEqual(reliable.sentJson(), [{ type: 'keyup', key: 'a', code: 'KeyA' }]);
    rtc.reliableChannel = null;
    rtc.sendInputEvent({ type: 'keyup' });
  });
});

describe('ending a session', () => {
  // What ends a session at once; an outage of a link that was up is ridden out (below).
  const stateCases = [
    ['ICE failing before it ever connected', ['ice', 'checking'], ['ice', 'failed'], 'Nettverksforbindelsen ble avbrutt.', '[WebRTC] Operator ICE state:', 2],
    ['the connection failing while ICE is up', ['ice', 'connected'], ['connection', 'failed'], 'WebRTC-tilkoblingen ble avbrutt.', '[WebRTC] Operator connection state:', 1],
  ];
  for (const [name, first, then, reason, line, lines] of stateCases) {
    test(`${name} ends the session once with its reason`, async () => {
      const { rtc, ws, of } = await registered();
      await rtc.dial('1', 'pw');
      const pc = rtc.peerConnection;
      for (const [which, state] of [first, then]) {
        if (which === 'connection') pc.setConnectionState(state);
        else pc.setIceState(state);
      }
      assert.deepEqual(ws.sentOfType('hangup'), [{ type: 'hangup', targetId: '1', reason }]);
      assert.deepEqual(of('onSessionEnded'), [[reason]]);
      assert.equal(logged(env.logs, 'log', line).length, lines);
      assert.equal(pc.onconnectionstatechange, null);
      assert.equal(pc.oniceconnectionstatechange, null);
    });
  }

  test('the host logs its own state lines', async () => {
    const { rtc, ws, of } = await registered();
    await (await incoming(ws, of)).accept(null);
    rtc.peerConnection.setConnectionState('connected');
    rtc.peerConnection.setIceState('connected');
    assert.equal(logged(env.logs, 'log', '[WebRTC] Host connection state:').length, 1);
    assert.equal(logged(env.logs, 'log', '[WebRTC] Host ICE state:').length, 1);
  });

  test('disconnectSession with no partner or a closed socket sends no hangup but still reports', async () => {
    const { rtc, ws, of } = await registered();
    rtc.disconnectSession();
    await rtc.dial('1', 'pw');
    ws.readyState = 3;
    rtc.disconnectSession('Du koblet fra økten.');
    assert.equal(ws.sentOfType('hangup').length, 0);
    assert.deepEqual(of('onSessionEnded'), [['Økten ble avsluttet.'], ['Du koblet fra økten.']]);
    assert.deepEqual(of('onStatusChange').at(-1), ['ready', 'Sikker tilkobling (DTLS-SRTP AES-256)']);
  });

  test('leaving the page sends the hangup before it closes the link, and nothing reconnects', async () => {
    const { rtc, ws, of } = await registered();
    await rtc.dial('582 194 301', 'pw');
    rtc.leave('Operatøren lukket nettleserfanen.');
    assert.deepEqual(ws.sentOfType('hangup'), [{ type: 'hangup', targetId: '582 194 301', reason: 'Operatøren lukket nettleserfanen.' }]);
    assert.equal(ws.closed, true);
    assert.deepEqual(of('onSessionEnded'), [['Operatøren lukket nettleserfanen.']]);
    const sockets = FakeWebSocket.instances.length;
    mock.timers.tick(60000);
    assert.equal(FakeWebSocket.instances.length, sockets, 'no reconnection');
  });

  test('teardown releases everything and may run twice', async () => {
    const { rtc, ws, of } = await registered();
    const track = new FakeTrack('video');
    await (await incoming(ws, of)).accept(new FakeMediaStream([track]));
    const pc = rtc.peerConnection;
    const control = pc.remoteChannel('skarvo-control');
    const reliable = pc.remoteChannel('skarvo-reliable');
    reliable.open();
    reliable.receive({ type: 'file_start', fileId: 'f', name: 'n', size: 10 });
    await ws.serverSend({ type: 'ice_candidate', candidate: { candidate: 'x' } });
    rtc.iceCandidateQueue.push({ candidate: 'stale' });
    rtc._teardownPeer();
    rtc._teardownPeer();
    assert.ok(track.stopped);
    assert.equal(control.readyState, 'closed');
    assert.equal(reliable.readyState, 'closed');
    assert.ok(pc.closed);
    for (const field of ['peerConnection', 'controlChannel', 'reliableChannel', 'localStream', 'activePartnerId', 'telemetryInterval']) {
      assert.equal(rtc[field], null, field);
    }
    assert.equal(rtc.files.incoming.size, 0);
    assert.deepEqual(rtc.iceCandidateQueue, []);
    assert.equal(of('onFileTransferComplete').length, 0);
  });
});

describe('replaceMediaStream', () => {
  test('swaps the video track without renegotiating and stops the old capture', async () => {
    const { rtc, ws, of } = await registered();
    const oldTrack = new FakeTrack('video');
    await (await incoming(ws, of)).accept(new FakeMediaStream([oldTrack]));
    const newTrack = new FakeTrack('video');
    const newStream = new FakeMediaStream([newTrack]);
    await rtc.replaceMediaStream(newStream);
    assert.deepEqual(rtc.peerConnection.senders[0].replaced, [newTrack]);
    assert.ok(oldTrack.stopped);
    assert.equal(oldTrack.onended, null);
    assert.equal(rtc.localStream, newStream);
    newTrack.onended();
    assert.equal(logged(env.logs, 'log', '[WebRTC] Switched display track ended by user').length, 1);
    assert.deepEqual(of('onSessionEnded'), [['Skjermdeling ble stoppet av verten.']]);
  });

  test('no peer connection, or a stream without video: nothing changes', async () => {
    const { rtc, ws, of } = await registered();
    const untouched = new FakeTrack('video');
    await rtc.replaceMediaStream(new FakeMediaStream([untouched]));
    assert.equal(untouched.stopped, false);
    assert.equal(rtc.localStream, null);
    const oldTrack = new FakeTrack('video');
    await (await incoming(ws, of)).accept(new FakeMediaStream([oldTrack]));
    await rtc.replaceMediaStream(new FakeMediaStream([new FakeTrack('audio')]));
    assert.equal(oldTrack.stopped, false);
  });

  test('a host without a stream adopts the new one without sending it', async () => {
    const { rtc, ws, of } = await registered();
    await (await incoming(ws, of)).accept(null);
    const newStream = new FakeMediaStream([new FakeTrack('video')]);
    await rtc.replaceMediaStream(newStream);
    assert.equal(rtc.localStream, newStream);
    assert.deepEqual(rtc.peerConnection.senders, []);
  });
});

describe('telemetry', () => {
  test('walks the report each second; last qualifying statistic wins; errors skip a tick', async () => {
    const { rtc, ws, of } = await registered();
    await rtc.dial('1', 'pw');
    await ws.serverSend({ type: 'dial_response', success: true, sdpAnswer: { type: 'answer', sdp: 'a' }, targetId: '1' });
    const pc = rtc.peerConnection;

    const reports = [
      { stats: [], expect: { rtt: null, fps: 60 } },
      {
        stats: [
          { type: 'candidate-pair', state: 'in-progress', currentRoundTripTime: 0.5 },
          { type: 'candidate-pair', state: 'succeeded', currentRoundTripTime: 0.0124 },
          { type: 'candidate-pair', state: 'succeeded' },
          { type: 'inbound-rtp', kind: 'audio', framesPerSecond: 5 },
          { type: 'inbound-rtp', kind: 'video', framesPerSecond: 29.6 },
        ],
        expect: { rtt: 12, fps: 30 },
      },
      {
        stats: [
          { type: 'candidate-pair', state: 'succeeded', currentRoundTripTime: 0.002 },
          { type: 'candidate-pair', state: 'succeeded', currentRoundTripTime: 0.0316 },
          { type: 'inbound-rtp', kind: 'video', framesPerSecond: 24 },
        ],
        expect: { rtt: 32, fps: 24 },
      },
    ];
    for (const { stats, expect } of reports) {
      pc.stats = new Map(stats.map((s, i) => [String(i), s]));
      mock.timers.tick(1000);
      await flush();
      assert.deepEqual(of('onTelemetryUpdate').at(-1), [expect]);
    }
    const n = of('onTelemetryUpdate').length;
    pc.statsError = new Error('gone');
    mock.timers.tick(1000);
    await flush();
    assert.equal(of('onTelemetryUpdate').length, n);
    rtc.disconnectSession();
    mock.timers.tick(5000);
    await flush();
    assert.equal(of('onTelemetryUpdate').length, n);
  });
});

describe('a broken link', () => {
  const RECONNECTING = 'Forbindelsen til partneren ble brutt. Kobler til igjen...';
  const GAVE_UP = 'Forbindelsen kom ikke tilbake innen 30 sekunder. Økten ble avsluttet.';

  async function operatorSession() {
    const r = await registered();
    await r.rtc.dial('1', 'pw');
    await r.ws.serverSend({ type: 'dial_response', success: true, sdpAnswer: { type: 'answer', sdp: 'a' }, targetId: '1' });
    r.pc = r.rtc.peerConnection;
    r.pc.setIceState('connected');
    r.pc.setConnectionState('connected');
    return r;
  }

  test('an outage reports reconnecting without ending, and a healed link restores the session status', async () => {
    const { ws, of, pc } = await operatorSession();
    pc.setConnectionState('disconnected');
    pc.setIceState('disconnected');
    pc.setIceState('failed');
    assert.deepEqual(of('onConnectionInterrupted'), [[RECONNECTING]]);
    assert.deepEqual(of('onStatusChange').at(-1), ['connecting', RECONNECTING]);
    assert.deepEqual(ws.sentOfType('hangup'), []);
    assert.deepEqual(of('onSessionEnded'), []);
    pc.setIceState('connected');
    assert.deepEqual(of('onConnectionResumed'), [['Forbindelsen er gjenopprettet.']]);
    assert.deepEqual(of('onStatusChange').at(-1), ['in_session', 'Sikker økt med 1 (AES-256)']);
  });

  test('the operator restarts ICE through ice_candidate and applies the answer that comes back', async () => {
    const { ws, pc } = await operatorSession();
    pc.setIceState('disconnected');
    mock.timers.tick(2000);
    await flush();
    assert.deepEqual(pc.offerOptions, { iceRestart: true });
    assert.deepEqual(ws.sentOfType('ice_candidate').at(-1), { type: 'ice_candidate', targetId: '1', candidate: { type: 'offer', sdp: 'v=0 offer' } });
    await ws.serverSend({ type: 'ice_candidate', candidate: { type: 'answer', sdp: 'restarted' } });
    assert.deepEqual(pc.remoteDescription, { type: 'answer', sdp: 'restarted' });
    assert.deepEqual(pc.addedCandidates, []);
  });

  test('the host answers a restart offer and never restarts on its own', async () => {
    const { rtc, ws, of } = await registered();
    await (await incoming(ws, of)).accept(null);
    const pc = rtc.peerConnection;
    pc.setIceState('connected');
    pc.setIceState('failed');
    mock.timers.tick(10000);
    await flush();
    assert.deepEqual(ws.sentOfType('ice_candidate'), []);
    await ws.serverSend({ type: 'ice_candidate', candidate: { type: 'offer', sdp: 'again' } });
    assert.deepEqual(pc.remoteDescription, { type: 'offer', sdp: 'again' });
    assert.deepEqual(ws.sentOfType('ice_candidate'), [{ type: 'ice_candidate', targetId: '700 800 900', candidate: { type: 'answer', sdp: 'v=0 answer' } }]);
  });

  test('a link down for 30 s ends the session with a text the front end shows, on both sides', async () => {
    const { ws, of, pc } = await operatorSession();
    pc.setIceState('disconnected');
    mock.timers.tick(29999);
    assert.deepEqual(of('onSessionEnded'), []);
    mock.timers.tick(1);
    await flush();
    assert.deepEqual(ws.sentOfType('hangup'), [{ type: 'hangup', targetId: '1', reason: GAVE_UP }]);
    assert.deepEqual(of('onSessionEnded'), [[GAVE_UP, { linkLost: true }]]);
    // The same outage stalls the server socket: a new one registers under the same ID at once.
    const fresh = FakeWebSocket.instances.at(-1);
    assert.notEqual(fresh, ws);
    assert.equal(ws.closed, true);
    fresh.serverOpen();
    assert.equal(fresh.sentOfType('register')[0].clientId, '100 200 300');

    const partner = await registered();
    await (await incoming(partner.ws, partner.of)).accept(null);
    await partner.ws.serverSend({ type: 'session_ended', reason: GAVE_UP });
    assert.deepEqual(partner.of('onSessionEnded'), [[GAVE_UP, { linkLost: true }]]);
  });

  test('input while the partner is unreachable: only releases go out; moves thin out on a backed-up channel', async () => {
    const { rtc, pc } = await operatorSession();
    const [control] = pc.channels;
    control.open();
    pc.setIceState('disconnected');
    for (const type of ['keydown', 'keyup', 'mousedown', 'mouseup', 'mousemove', 'wheel']) rtc.sendInputEvent({ type });
    assert.deepEqual(control.sentJson().map((e) => e.type), ['keyup', 'mouseup']);
    pc.setIceState('connected');
    control.bufferedAmount = 65536;
    for (const type of ['mousemove', 'keydown', 'mousedown']) rtc.sendInputEvent({ type });
    assert.deepEqual(control.sentJson().map((e) => e.type), ['keyup', 'mouseup', 'keydown', 'mousedown']);
  });

  test('a session whose peers met survives the signaling link closing; the link comes back under it', async () => {
    const { rtc, ws, of, pc } = await operatorSession();
    ws.serverClose();
    assert.equal(rtc.peerConnection, pc);
    assert.equal(pc.closed, false);
    assert.deepEqual(of('onSessionEnded'), []);
    assert.deepEqual(of('onStatusChange').at(-1), ['offline', 'Frakoblet sikker VPS. Prøver igjen...']);
    mock.timers.tick(3000);
    const next = FakeWebSocket.instances.at(-1);
    next.serverOpen();
    await next.serverSend({ type: 'registered', clientId: '100 200 300' });
    assert.equal(rtc.peerConnection, pc);
  });

  test('the partner closing its channels ends the session, even when its hangup never arrives', async () => {
    const { rtc, of, pc } = await operatorSession();
    const [control, reliable] = pc.channels;
    control.onclose();
    reliable.onclose();
    mock.timers.tick(2999);
    assert.equal(rtc.peerConnection, pc, 'the hangup with its reason gets time to arrive');
    mock.timers.tick(1);
    assert.equal(rtc.peerConnection, null);
    assert.deepEqual(of('onSessionEnded'), [['Partneren avsluttet økten.']]);
    // Our own teardown closing the channels is no second end.
    control.onclose();
    mock.timers.tick(5000);
    assert.equal(of('onSessionEnded').length, 1);
  });

  test('a hangup that follows the closing channels ends the session once, with its own reason', async () => {
    const { ws, of, pc } = await operatorSession();
    pc.channels[0].onclose();
    await ws.serverSend({ type: 'session_ended', reason: 'Verten avsluttet fjernstyringen.' });
    mock.timers.tick(5000);
    assert.deepEqual(of('onSessionEnded'), [['Verten avsluttet fjernstyringen.']]);
  });
});
