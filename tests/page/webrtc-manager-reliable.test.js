import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { resolveObjectURL } from 'node:buffer';

import { WebRtcManager } from '../../page/webrtc-manager.js';
import { FakeDataChannel, installFakes, recordingOptions, flush, logged } from './webrtc-manager-fakes.js';

let env;
beforeEach(() => {
  env = installFakes();
});
afterEach(() => env.restore());

function withChannels({ control = 'open', reliable = 'open' } = {}) {
  const rec = recordingOptions({ clientId: '100 200 300' });
  const rtc = new WebRtcManager(rec.options);
  if (control) {
    rtc.controlChannel = new FakeDataChannel('skarvo-control');
    rtc.controlChannel.readyState = control;
  }
  if (reliable) {
    rtc.reliableChannel = new FakeDataChannel('skarvo-reliable');
    rtc.reliableChannel.readyState = reliable;
  }
  return { rtc, ...rec };
}

function patterned(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 131 + (i >> 8)) & 0xff;
  return bytes;
}

async function objectUrlBytes(url) {
  return new Uint8Array(await resolveObjectURL(url).arrayBuffer());
}

describe('channel choice for chat, clipboard and files', () => {
  const cases = [
    { name: 'both open', control: 'open', reliable: 'open', used: 'reliable' },
    { name: 'only control, open', control: 'open', reliable: null, used: 'control' },
    { name: 'reliable still connecting, control open', control: 'open', reliable: 'connecting', used: null },
    { name: 'reliable closed', control: null, reliable: 'closed', used: null },
    { name: 'no channel', control: null, reliable: null, used: null },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { rtc, of } = withChannels(c);
      const channel = c.used === 'reliable' ? rtc.reliableChannel : c.used === 'control' ? rtc.controlChannel : null;
      if (channel) {
        const before = Date.now();
        const msg = rtc.sendChatMessage('hei');
        assert.equal(msg.type, 'chat');
        assert.equal(msg.text, 'hei');
        assert.equal(msg.senderId, '100 200 300');
        assert.ok(msg.timestamp >= before && msg.timestamp <= Date.now());
        rtc.sendClipboard('utklipp');
        await rtc.sendFile(new File([], 'tom.txt'));
        assert.deepEqual(channel.sentJson().map((m) => m.type), ['chat', 'clipboard', 'file_start', 'file_end']);
        assert.deepEqual(channel.sentJson()[0], msg);
        assert.deepEqual(channel.sentJson()[1], { type: 'clipboard', text: 'utklipp' });
      } else {
        assert.throws(() => rtc.sendChatMessage('hei'), { message: 'Chat-kanalen er ikke tilkoblet.' });
        rtc.sendClipboard('x');
        await assert.rejects(rtc.sendFile(new File(['abc'], 'a.txt')), { message: 'Datakanalen er ikke tilkoblet for filoverføring.' });
        for (const ch of [rtc.controlChannel, rtc.reliableChannel]) if (ch) assert.equal(ch.sent.length, 0);
      }
      assert.equal(of('onChatMessage').length, 0);
    });
  }
});

describe('sending and receiving files', () => {
  const sizes = [
    { size: 0, chunks: [], senderProgress: [], receiverProgress: [] },
    { size: 16384, chunks: [16384], senderProgress: [100], receiverProgress: [100] },
    { size: 16385, chunks: [16384, 1], senderProgress: [100, 100], receiverProgress: [100, 100] },
    { size: 65536 + 100, chunks: [16384, 16384, 16384, 16384, 100], senderProgress: [25, 50, 75, 100, 100], receiverProgress: [25, 50, 75, 100, 100] },
  ];
  for (const c of sizes) {
    test(`${c.size} bytes travel in ${c.chunks.length} chunk(s) and arrive byte-exact`, async () => {
      const sender = withChannels();
      const receiver = withChannels();
      const content = patterned(c.size);
      const progress = [];
      await sender.rtc.sendFile(new File([content], 'data.bin', { type: 'application/x-test' }), (p) => progress.push(p));

      const sent = sender.rtc.reliableChannel.sentJson();
      const start = sent[0];
      assert.equal(start.type, 'file_start');
      assert.match(start.fileId, /^[0-9a-z]{1,7}$/);
      assert.deepEqual(start, { type: 'file_start', fileId: start.fileId, name: 'data.bin', size: c.size, mimeType: 'application/x-test', totalChunks: c.chunks.length });
      const chunks = sent.slice(1, -1);
      assert.deepEqual(chunks.map((m) => [m.type, m.fileId, m.chunkIndex, m.chunkSize]), c.chunks.map((n, i) => ['file_chunk', start.fileId, i, n]));
      assert.deepEqual(sent.at(-1), { type: 'file_end', fileId: start.fileId });
      assert.deepEqual(progress.map((p) => p.progress), c.senderProgress);
      if (progress.length) assert.deepEqual(progress.at(-1), { fileId: start.fileId, offset: c.size, total: c.size, progress: 100 });
      for (const m of chunks) assert.match(m.chunk, /^[A-Za-z0-9+/]*={0,2}$/);

      for (const text of sender.rtc.reliableChannel.sent) receiver.rtc._handleReliableMessage(text);
      assert.deepEqual(receiver.of('onFileTransferStart'), [[{ fileId: start.fileId, name: 'data.bin', size: c.size, direction: 'download' }]]);
      assert.deepEqual(receiver.of('onFileTransferProgress').map(([p]) => p.progress), c.receiverProgress);
      const [[done]] = receiver.of('onFileTransferComplete');
      assert.equal(done.name, 'data.bin');
      assert.equal(done.size, c.size);
      assert.equal(done.direction, 'download');
      assert.equal(resolveObjectURL(done.downloadUrl).type, 'application/x-test');
      assert.deepEqual(await objectUrlBytes(done.downloadUrl), content);
      assert.equal(receiver.rtc.files.incoming.size, 0);
    });
  }

  test('a file without a media type is announced and received as application/octet-stream', async () => {
    const sender = withChannels();
    await sender.rtc.sendFile(new File(['x'], 'x'));
    assert.equal(sender.rtc.reliableChannel.sentJson()[0].mimeType, 'application/octet-stream');
    const receiver = withChannels();
    receiver.rtc._handleReliableMessage(JSON.stringify({ type: 'file_start', fileId: 'a', name: 'x', size: 1, mimeType: '' }));
    receiver.rtc._handleReliableMessage(JSON.stringify({ type: 'file_end', fileId: 'a' }));
    assert.equal(resolveObjectURL(receiver.of('onFileTransferComplete')[0][0].downloadUrl).type, 'application/octet-stream');
  });

  test('a chunk that cannot be read rejects the transfer and sends no file_end', async () => {
    const { rtc } = withChannels();
    const broken = {
      name: 'b.bin',
      size: 40000,
      type: '',
      slice(start) {
        return { arrayBuffer: () => (start === 0 ? Promise.resolve(new ArrayBuffer(16384)) : Promise.reject(new Error('NotReadableError'))) };
      },
    };
    await assert.rejects(rtc.sendFile(broken), /NotReadableError/);
    assert.deepEqual(rtc.reliableChannel.sentJson().map((m) => m.type), ['file_start', 'file_chunk']);
  });

  test('a channel that closes between chunks fails the next send', async () => {
    const { rtc } = withChannels();
    rtc.reliableChannel.onSend = (text) => {
      if (JSON.parse(text).type === 'file_chunk') rtc.reliableChannel.readyState = 'closed';
    };
    await assert.rejects(rtc.sendFile(new File([patterned(40000)], 'f')), /InvalidStateError/);
    assert.ok(!rtc.reliableChannel.sentJson().some((m) => m.type === 'file_end'));
  });
});

describe('back-pressure', () => {
  // A channel whose buffer grows with every send and drains only when the test says so.
  function bufferingChannel(rtc) {
    const channel = rtc.reliableChannel;
    let peak = 0;
    channel.onSend = (text) => {
      channel.bufferedAmount += text.length;
      peak = Math.max(peak, channel.bufferedAmount);
    };
    return {
      channel,
      peak: () => peak,
      drain() {
        channel.bufferedAmount = 0;
        channel.dispatchEvent(new Event('bufferedamountlow'));
      },
    };
  }

  test('fills to just over 256 KiB, waits for the drain, then goes on', async () => {
    const { rtc } = withChannels();
    const { channel, peak, drain } = bufferingChannel(rtc);
    const size = 40 * 16384;
    const sending = rtc.sendFile(new File([patterned(size)], 'big.bin'));
    let settled = false;
    sending.then(() => (settled = true));
    await flush();
    const chunksBeforeWait = channel.sentJson().filter((m) => m.type === 'file_chunk').length;
    assert.ok(channel.bufferedAmount > 262144, `buffered ${channel.bufferedAmount}`);
    assert.ok(chunksBeforeWait > 0 && chunksBeforeWait < 40);
    await flush();
    assert.equal(channel.sentJson().filter((m) => m.type === 'file_chunk').length, chunksBeforeWait);
    assert.equal(settled, false);
    for (let i = 0; i < 10 && !settled; i++) {
      drain();
      await flush();
    }
    assert.equal(settled, true);
    await sending;
    assert.equal(channel.sentJson().filter((m) => m.type === 'file_chunk').length, 40);
    assert.equal(channel.sentJson().at(-1).type, 'file_end');
    assert.ok(peak() <= 262144 + 22000, `peak ${peak()}`);
  });

  const interruptions = [
    {
      name: 'the channel closes',
      interrupt: (rtc, channel) => {
        channel.readyState = 'closed';
        channel.dispatchEvent(new Event('close'));
      },
      expect: { message: 'Datakanalen ble lukket under filoverføringen.' },
    },
    {
      name: 'the channel reports an error',
      interrupt: (rtc, channel) => {
        const event = new Event('error');
        event.error = new Error('OperationError: SCTP failure');
        channel.dispatchEvent(event);
      },
      expect: { message: 'OperationError: SCTP failure' },
    },
    {
      name: 'the session is torn down',
      interrupt: (rtc) => rtc._teardownPeer(),
      expect: { message: 'Datakanalen ble lukket under filoverføringen.' },
    },
  ];
  for (const c of interruptions) {
    test(`waiting for the drain ends when ${c.name}: rejected, no file_end`, async () => {
      const { rtc } = withChannels();
      const { channel } = bufferingChannel(rtc);
      const sending = rtc.sendFile(new File([patterned(40 * 16384)], 'big.bin'));
      await flush();
      assert.ok(channel.bufferedAmount > 262144);
      c.interrupt(rtc, channel);
      await assert.rejects(sending, c.expect);
      assert.ok(!channel.sentJson().some((m) => m.type === 'file_end'));
      assert.equal(rtc.files.bufferWaits.size, 0);
    });
  }
});

describe('receiving dispatch', () => {
  test('chat records fall back to the partner and the receiver clock', () => {
    const { rtc, of } = withChannels();
    rtc.activePartnerId = '999 888 777';
    const before = Date.now();
    rtc._handleReliableMessage(JSON.stringify({ type: 'chat', text: 'a', timestamp: 123, senderId: '1' }));
    rtc._handleReliableMessage(JSON.stringify({ type: 'chat', text: 'b', timestamp: 0, senderId: '' }));
    rtc._handleReliableMessage(JSON.stringify({ type: 'chat', text: 'c' }));
    const [[a], [b], [c]] = of('onChatMessage');
    assert.deepEqual(a, { text: 'a', senderId: '1', timestamp: 123, isMe: false });
    assert.equal(b.senderId, '999 888 777');
    assert.ok(b.timestamp >= before);
    assert.equal(c.senderId, '999 888 777');
    assert.ok(c.timestamp >= before);
  });

  test('a second file_start with the same ID replaces the first record', async () => {
    const { rtc, of } = withChannels();
    const send = (m) => rtc._handleReliableMessage(JSON.stringify(m));
    send({ type: 'file_start', fileId: 'dup', name: 'first', size: 2, mimeType: 'text/plain' });
    send({ type: 'file_chunk', fileId: 'dup', chunkIndex: 0, chunkSize: 1, chunk: 'QQ==' });
    send({ type: 'file_start', fileId: 'dup', name: 'second', size: 2, mimeType: 'text/plain' });
    send({ type: 'file_chunk', fileId: 'dup', chunkIndex: 1, chunkSize: 1, chunk: 'Qg==' });
    send({ type: 'file_end', fileId: 'dup' });
    const [[done]] = of('onFileTransferComplete');
    assert.equal(done.name, 'second');
    assert.equal(new TextDecoder().decode(await objectUrlBytes(done.downloadUrl)), 'B');
  });

  test('unknown IDs and types are ignored silently; bad JSON and bad Base64 are warned', () => {
    const { rtc, calls } = withChannels();
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_chunk', fileId: 'none', chunkSize: 1, chunk: 'QQ==' }));
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_end', fileId: 'none' }));
    rtc._handleReliableMessage(JSON.stringify({ type: 'mystery' }));
    assert.equal(calls.length, 0);
    assert.equal(env.logs.length, 0);

    rtc._handleReliableMessage('{oops');
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_start', fileId: 'bad', name: 'b', size: 3 }));
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_chunk', fileId: 'bad', chunkSize: 3, chunk: '!!!!' }));
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_end', fileId: 'bad' }));
    assert.equal(logged(env.logs, 'warn', '[WebRTC] Error handling reliable message:').length, 2);
    assert.ok(rtc.files.incoming.has('bad'));
    assert.equal(calls.filter((c) => c[0] === 'onFileTransferComplete').length, 0);
  });
});
