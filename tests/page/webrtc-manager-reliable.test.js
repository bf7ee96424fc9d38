import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { resolveObjectURL } from 'node:buffer';

import { WebRtcManager } from '../../page/webrtc-manager.js';
import { HIGH_WATER, ACK_WINDOW, TransferCancelled } from '../../page/webrtc/file-transfer.js';
import { bytesToBase64, frameChunk } from '../../page/webrtc/file-wire.js';
import { FakeDataChannel, installFakes, recordingOptions, flush, logged } from './webrtc-manager-fakes.js';

let env;
beforeEach(() => {
  env = installFakes();
});
afterEach(() => env.restore());

function withChannels({ control = 'open', reliable = 'open', ...extra } = {}) {
  const rec = recordingOptions({ clientId: '100 200 300', ...extra });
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

// Two managers whose reliable channels deliver to each other, a task later as a real channel does.
// `binary` says which of them announce binary chunks (an earlier peer never does).
function linkedPair({ senderBinary = true, receiverBinary = true, receiverOptions = {} } = {}) {
  const sender = withChannels();
  const receiver = withChannels(receiverOptions);
  const wire = (from, to) => {
    from.rtc.reliableChannel.onSend = (data) => setImmediate(() => to.rtc._handleReliableMessage(data));
  };
  wire(sender, receiver);
  wire(receiver, sender);
  // Time stands still unless a test moves it: the pages learn no rate of their own.
  sender.rtc.files.now = receiver.rtc.files.now = () => 0;
  if (senderBinary) sender.rtc.files.greet(sender.rtc.reliableChannel);
  if (receiverBinary) receiver.rtc.files.greet(receiver.rtc.reliableChannel);
  return { sender, receiver };
}

function patterned(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 131 + (i >> 8)) & 0xff;
  return bytes;
}

async function objectUrlBytes(url) {
  return new Uint8Array(await resolveObjectURL(url).arrayBuffer());
}

async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) await flush();
}

const sentOf = (rtc) => rtc.reliableChannel.sent.filter((m) => typeof m === 'string').map((t) => JSON.parse(t));
const binaryOf = (rtc) => rtc.reliableChannel.sent.filter((m) => typeof m !== 'string');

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

describe('sending to an earlier peer: JSON with Base64 chunks', () => {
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
      if (progress.length) {
        const { fileId, offset, total, progress: pct } = progress.at(-1);
        assert.deepEqual({ fileId, offset, total, progress: pct }, { fileId: start.fileId, offset: c.size, total: c.size, progress: 100 });
      }
      for (const m of chunks) assert.match(m.chunk, /^[A-Za-z0-9+/]*={0,2}$/);

      for (const text of sender.rtc.reliableChannel.sent) receiver.rtc._handleReliableMessage(text);
      assert.deepEqual(receiver.of('onFileTransferStart'), [[{ fileId: start.fileId, name: 'data.bin', size: c.size, direction: 'download' }]]);
      assert.deepEqual(receiver.of('onFileTransferProgress').map(([p]) => p.progress), c.receiverProgress);
      await settle();
      const [[done]] = receiver.of('onFileTransferComplete');
      assert.equal(done.name, 'data.bin');
      assert.equal(done.size, c.size);
      assert.equal(done.direction, 'download');
      assert.equal(resolveObjectURL(done.downloadUrl).type, 'application/x-test');
      assert.deepEqual(await objectUrlBytes(done.downloadUrl), content);
      assert.equal(receiver.rtc.files.incoming.size, 0);
      assert.ok(!receiver.rtc.reliableChannel.sentJson().some((m) => m.type === 'file_ack'), 'an earlier sender gets no acks');
    });
  }

  test('a file without a media type is announced and received as application/octet-stream', async () => {
    const sender = withChannels();
    await sender.rtc.sendFile(new File(['x'], 'x'));
    assert.equal(sender.rtc.reliableChannel.sentJson()[0].mimeType, 'application/octet-stream');
    const receiver = withChannels();
    receiver.rtc._handleReliableMessage(JSON.stringify({ type: 'file_start', fileId: 'a', name: 'x', size: 0, mimeType: '' }));
    receiver.rtc._handleReliableMessage(JSON.stringify({ type: 'file_end', fileId: 'a' }));
    await settle();
    assert.equal(resolveObjectURL(receiver.of('onFileTransferComplete')[0][0].downloadUrl).type, 'application/octet-stream');
  });

  // A file read 16 KiB at a time whose second read goes wrong.
  const unreadableSources = [
    { name: 'is refused', read: () => Promise.reject(new Error('NotReadableError')), reason: 'NotReadableError' },
    { name: 'comes back short (the file shrank)', read: () => Promise.resolve(new ArrayBuffer(100)), reason: 'Filen kunne ikke leses fra byte 16484.' },
    { name: 'comes back empty', read: () => Promise.resolve(new ArrayBuffer(0)), reason: 'Filen kunne ikke leses fra byte 16384.' },
  ];
  for (const c of unreadableSources) {
    test(`a read that ${c.name} rejects the transfer, tells the partner and sends no file_end`, async () => {
      const { rtc } = withChannels();
      rtc.files.readBytes = 16384;
      const broken = {
        name: 'b.bin',
        size: 40000,
        type: '',
        slice(start, end) {
          return { arrayBuffer: () => (start === 0 ? Promise.resolve(new ArrayBuffer(end - start)) : c.read()) };
        },
      };
      await assert.rejects(rtc.sendFile(broken), { message: c.reason });
      const sent = rtc.reliableChannel.sentJson();
      assert.deepEqual(sent.map((m) => m.type), ['file_start', 'file_chunk', 'file_cancel']);
      assert.deepEqual(sent[2], { type: 'file_cancel', fileId: sent[0].fileId, reason: c.reason });
    });
  }

  test('a channel that closes between chunks fails the next send', async () => {
    const { rtc } = withChannels();
    rtc.reliableChannel.onSend = (text) => {
      if (JSON.parse(text).type === 'file_chunk') rtc.reliableChannel.readyState = 'closed';
    };
    await assert.rejects(rtc.sendFile(new File([patterned(40000)], 'f')), { message: 'Datakanalen ble lukket under filoverføringen.' });
    assert.deepEqual(rtc.reliableChannel.sentJson().map((m) => m.type), ['file_start', 'file_chunk']);
  });
});

describe('binary chunks between peers that both announce them', () => {
  // Until the sender knows the link's rate it sends chunks of 16 KiB.
  const CHUNK = 16384;
  const sizes = [0, 1, CHUNK - 1, CHUNK, CHUNK + 1, 1024 * 1024 + CHUNK + 1];
  for (const size of sizes) {
    test(`${size} bytes arrive byte-exact in ${Math.ceil(size / CHUNK)} binary chunk(s)`, async () => {
      const { sender, receiver } = linkedPair();
      await settle();
      const content = patterned(size);
      const progress = [];
      await sender.rtc.sendFile(new File([content], 'data.bin', { type: 'application/x-test' }), (p) => progress.push(p));
      await settle();

      const [hello, start, end] = sentOf(sender.rtc);
      assert.deepEqual(hello, { type: 'hello', binaryFileChunks: true });
      assert.deepEqual(start, { type: 'file_start', fileId: start.fileId, name: 'data.bin', size, mimeType: 'application/x-test', totalChunks: Math.ceil(size / 65536), binary: true });
      assert.deepEqual(end, { type: 'file_end', fileId: start.fileId });
      const frames = binaryOf(sender.rtc);
      assert.deepEqual(frames.map((f) => f.length - 8), Array.from({ length: Math.ceil(size / CHUNK) }, (_, i) => Math.min(CHUNK, size - i * CHUNK)));
      for (const f of frames) assert.equal(new TextDecoder().decode(f.subarray(0, 8)).trim(), start.fileId);
      assert.equal(progress.at(-1)?.offset ?? 0, size);

      const [[done]] = receiver.of('onFileTransferComplete');
      assert.deepEqual(await objectUrlBytes(done.downloadUrl), content);
      assert.equal(receiver.of('onFileTransferProgress').at(-1)?.[0].receivedBytes ?? 0, size);
      // The receiver confirms what it has written and, last, that the file is complete.
      const acks = sentOf(receiver.rtc).filter((m) => m.type === 'file_ack');
      assert.deepEqual(acks.at(-1), { type: 'file_ack', fileId: start.fileId, bytes: size, complete: true });
    });
  }

  test('an earlier receiver (no hello) gets JSON chunks; an earlier sender is still understood', async () => {
    const { sender, receiver } = linkedPair({ receiverBinary: false });
    await settle();
    await sender.rtc.sendFile(new File([patterned(20000)], 'gammel.bin'));
    assert.equal(binaryOf(sender.rtc).length, 0);
    assert.deepEqual(sentOf(sender.rtc).map((m) => m.type), ['hello', 'file_start', 'file_chunk', 'file_chunk', 'file_end']);
    await settle();
    assert.deepEqual(await objectUrlBytes(receiver.of('onFileTransferComplete')[0][0].downloadUrl), patterned(20000));
  });

  // What the sender leaves unconfirmed: a megabyte until it knows the rate, then two seconds' worth
  // up to the ack window.
  // A receiver may ask for less in its hello; never less than it confirms at a time.
  const windows = [
    { name: 'a megabyte before the rate is known', learn: false, expect: 1024 * 1024 },
    { name: 'the ack window on a link known to be fast', learn: true, expect: ACK_WINDOW },
    { name: 'what the receiver asked for', learn: true, receiveWindow: 3 * 1024 * 1024, expect: 3 * 1024 * 1024 },
    { name: 'a megabyte when the receiver asks for less', learn: true, receiveWindow: 1000, expect: 1024 * 1024 },
  ];
  for (const c of windows) {
    test(`the sender keeps at most ${c.name} unconfirmed`, async () => {
      const { sender, receiver } = linkedPair({ receiverOptions: { fileReceiveWindow: c.receiveWindow } });
      await settle();
      if (c.learn) {
        // A first file on a link that moves 16 KiB a millisecond.
        let clock = 0;
        sender.rtc.files.now = receiver.rtc.files.now = () => clock;
        const deliver = sender.rtc.reliableChannel.onSend;
        sender.rtc.reliableChannel.onSend = (data) => {
          clock += 1;
          deliver(data);
        };
        await sender.rtc.sendFile(new File([patterned(6 * 1024 * 1024)], 'first.bin'));
        sender.rtc.reliableChannel.onSend = deliver;
        sender.rtc.reliableChannel.sent.length = 0;
      }
      // The receiver's writes stall, so it confirms nothing until released.
      let release;
      const stalled = new Promise((resolve) => (release = resolve));
      receiver.rtc.files.createSink = () => ({
        write: () => stalled,
        finish: async () => ({ downloadUrl: 'blob:x' }),
        abort: async () => {},
      });
      const size = c.expect + 4 * 65536;
      let done = false;
      const sending = sender.rtc.sendFile(new File([patterned(size)], 'stor.bin')).then(() => (done = true));
      await settle(60);
      const sentBytes = binaryOf(sender.rtc).reduce((n, f) => n + f.length - 8, 0);
      assert.ok(sentBytes >= c.expect && sentBytes < c.expect + 65536, `sent ${sentBytes}`);
      assert.equal(done, false);
      release();
      await sending;
      await settle();
      assert.equal(receiver.of('onFileTransferComplete').length, c.learn ? 2 : 1);
    });
  }
});

describe('cancelling and failing', () => {
  test('the sender cancels: both sides end, the receiver keeps nothing', async () => {
    const { sender, receiver } = linkedPair();
    await settle();
    const aborts = [];
    receiver.rtc.files.createSink = () => ({ write: async () => {}, finish: async () => ({}), abort: async () => aborts.push('abort') });
    const controller = new AbortController();
    const sending = sender.rtc.sendFile(new File([patterned(3 * 1024 * 1024)], 'a.bin'), (p) => {
      if (p.offset >= 1024 * 1024) controller.abort();
    }, { signal: controller.signal });
    await assert.rejects(sending, (err) => err instanceof TransferCancelled && err.by === 'local' && err.message === 'Overføringen ble avbrutt.');
    await settle();
    assert.ok(!sentOf(sender.rtc).some((m) => m.type === 'file_end'));
    const [[failed]] = receiver.of('onFileTransferFailed');
    assert.deepEqual({ ...failed }, { fileId: failed.fileId, name: 'a.bin', size: 3 * 1024 * 1024, direction: 'download', reason: 'Partneren avbrøt overføringen.', cancelled: true, byPartner: true });
    assert.deepEqual(aborts, ['abort']);
    assert.equal(receiver.of('onFileTransferComplete').length, 0);
    assert.equal(receiver.rtc.files.incoming.size, 0);
  });

  test('the receiver cancels: the sender stops with the partner named as the cause', async () => {
    const { sender, receiver } = linkedPair();
    await settle();
    receiver.rtc.onFileTransferProgress = ({ fileId, receivedBytes }) => {
      if (receivedBytes >= 65536) receiver.rtc.cancelFileTransfer(fileId);
    };
    // Large enough that the cancel arrives before the end.
    const sending = sender.rtc.sendFile(new File([patterned(ACK_WINDOW * 2)], 'b.bin'));
    await assert.rejects(sending, (err) => err instanceof TransferCancelled && err.by === 'partner' && err.message === 'Partneren avbrøt overføringen.');
    await settle();
    const [[failed]] = receiver.of('onFileTransferFailed');
    assert.equal(failed.reason, 'Overføringen ble avbrutt.');
    assert.equal(failed.cancelled, true);
    assert.equal(failed.byPartner, false);
    assert.ok(!sentOf(sender.rtc).some((m) => m.type === 'file_cancel'), 'the partner is not told what it said itself');
    assert.equal(receiver.rtc.cancelFileTransfer(failed.fileId), false);
  });

  const receiverFailures = [
    {
      name: 'fewer bytes than announced',
      messages: [
        { type: 'file_start', fileId: 'k', name: 'k', size: 3 },
        { type: 'file_chunk', fileId: 'k', chunkIndex: 0, chunkSize: 2, chunk: 'QUI=' },
        { type: 'file_end', fileId: 'k' },
      ],
      reason: 'Filen kom ufullstendig fram: 2 av 3 byte.',
      written: 2,
    },
    {
      name: 'more bytes than announced',
      messages: [
        { type: 'file_start', fileId: 'k', name: 'k', size: 1 },
        { type: 'file_chunk', fileId: 'k', chunkIndex: 0, chunkSize: 2, chunk: 'QUI=' },
        { type: 'file_end', fileId: 'k' },
      ],
      reason: 'Filen var større enn varslet: 2 av 1 byte.',
      written: 0,
    },
    {
      name: 'more bytes than announced, in a later chunk and without an end',
      messages: [
        { type: 'file_start', fileId: 'k', name: 'k', size: 3 },
        { type: 'file_chunk', fileId: 'k', chunkIndex: 0, chunkSize: 2, chunk: 'QUI=' },
        { type: 'file_chunk', fileId: 'k', chunkIndex: 1, chunkSize: 2, chunk: 'QUI=' },
      ],
      reason: 'Filen var større enn varslet: 4 av 3 byte.',
      written: 0,
    },
    {
      name: 'a chunk that is not Base64',
      messages: [
        { type: 'file_start', fileId: 'k', name: 'k', size: 3 },
        { type: 'file_chunk', fileId: 'k', chunkIndex: 0, chunkSize: 3, chunk: '!!!!' },
        { type: 'file_end', fileId: 'k' },
      ],
      reason: 'Filen kom skadet fram (en datablokk kunne ikke leses).',
      written: 0,
    },
  ];
  for (const c of receiverFailures) {
    test(`the receiver fails the file on ${c.name}, tells the sender and removes what it wrote`, async () => {
      const aborts = [];
      let opened = 0;
      let written = 0;
      const { rtc, of } = withChannels({
        createFileSink: () => {
          opened += 1;
          return {
            write: async (bytes) => {
              written += bytes.length;
            },
            finish: async () => ({}),
            abort: async () => aborts.push(1),
          };
        },
      });
      for (const m of c.messages) rtc._handleReliableMessage(JSON.stringify(m));
      await settle();
      assert.equal(written, c.written, 'bytes that reached the sink');
      assert.equal(of('onFileTransferComplete').length, 0);
      assert.deepEqual(of('onFileTransferFailed').map(([f]) => f.reason), [c.reason]);
      assert.deepEqual(rtc.reliableChannel.sentJson(), [{ type: 'file_cancel', fileId: 'k', reason: c.reason }]);
      assert.equal(aborts.length, opened, 'whatever was opened is removed');
      assert.equal(rtc.files.incoming.size, 0);
    });
  }

  test('a sink that cannot be opened fails the file with the cause', async () => {
    const { rtc, of } = withChannels({
      createFileSink: async () => {
        throw new Error('command download_begin: cannot create /x/a.part: Permission denied');
      },
    });
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_start', fileId: 's', name: 'a', size: 1 }));
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_chunk', fileId: 's', chunkIndex: 0, chunkSize: 1, chunk: 'QQ==' }));
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_end', fileId: 's' }));
    await settle();
    const reason = 'Filen kunne ikke lagres: command download_begin: cannot create /x/a.part: Permission denied';
    assert.deepEqual(of('onFileTransferFailed').map(([f]) => f.reason), [reason]);
    assert.deepEqual(rtc.reliableChannel.sentJson(), [{ type: 'file_cancel', fileId: 's', reason }]);
    assert.equal(of('onFileTransferComplete').length, 0);
  });

  test('a failure on either side reaches the other with its cause', async () => {
    const { sender, receiver } = linkedPair();
    await settle();
    receiver.rtc.files.createSink = async () => {
      throw new Error('disk full');
    };
    await assert.rejects(sender.rtc.sendFile(new File([patterned(ACK_WINDOW * 2)], 'c.bin')), (err) => !(err instanceof TransferCancelled) && err.message === 'Mottakeren kunne ikke ta imot filen: Filen kunne ikke lagres: disk full');

    // Even a small file that is all sent fails when the receiver cannot finish it.
    receiver.rtc.files.createSink = () => ({
      write: async () => {},
      finish: async () => {
        throw new Error('rename refused');
      },
      abort: async () => {},
    });
    await assert.rejects(sender.rtc.sendFile(new File(['liten'], 'e.bin')), { message: 'Mottakeren kunne ikke ta imot filen: rename refused' });

    receiver.rtc.files.createSink = () => ({ write: async () => {}, finish: async () => ({}), abort: async () => {} });
    sender.rtc.files.readBytes = 1024 * 1024;
    const unreadable = { name: 'd.bin', size: 3 * 1024 * 1024, type: '', slice: (start, end) => ({ arrayBuffer: () => (start === 0 ? Promise.resolve(new ArrayBuffer(end - start)) : Promise.reject(new Error('NotReadableError'))) }) };
    await assert.rejects(sender.rtc.sendFile(unreadable), /NotReadableError/);
    await settle();
    const failed = receiver.of('onFileTransferFailed').map(([f]) => [f.name, f.reason, f.cancelled, f.byPartner]);
    assert.deepEqual(failed.at(-1), ['d.bin', 'Avsenderen kunne ikke fullføre: NotReadableError', false, true]);
  });

  test('a session torn down mid-transfer fails the received file without telling a gone partner', async () => {
    const aborts = [];
    const { rtc, of } = withChannels({ createFileSink: () => ({ write: async () => {}, finish: async () => ({}), abort: async () => aborts.push(1) }) });
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_start', fileId: 't', name: 't', size: 10, binary: true }));
    rtc._handleReliableMessage(frameChunk('t', patterned(4)));
    await settle();
    rtc._teardownPeer();
    await settle();
    assert.deepEqual(of('onFileTransferFailed').map(([f]) => [f.fileId, f.reason, f.cancelled]), [['t', 'Datakanalen ble lukket under filoverføringen.', false]]);
    assert.deepEqual(aborts, [1]);
    assert.equal(of('onFileTransferComplete').length, 0);
  });
});

describe('back-pressure', () => {
  // A channel that drains `bytesPerSecond` as the test's clock moves and fires
  // "bufferedamountlow" when it falls to the threshold, as a real one does. With `hidden` the
  // bytes wait out of sight, as in Chromium's SCTP stack: bufferedAmount stays 0 and only the
  // partner's confirmations show the rate. `partner` shares the clock.
  function drainingChannel(rtc, bytesPerSecond, { hidden = false, partner = null } = {}) {
    const channel = rtc.reliableChannel;
    let clock = 0;
    rtc.files.now = () => clock;
    if (partner) partner.files.now = () => clock;
    const sends = [];
    const wire = [];
    let budget = 0;
    const deliver = channel.onSend;
    channel.onSend = (data) => {
      if (hidden) wire.push(data);
      else channel.bufferedAmount += data.length;
      sends.push({ at: clock, data, buffered: channel.bufferedAmount });
      if (!hidden) deliver?.(data);
    };
    return {
      channel,
      sends,
      // Moves the clock in steps of 10 ms until `done()` or `ms` have passed.
      async run(ms, done = () => false) {
        for (let t = 0; t < ms && !done(); t += 10) {
          clock += 10;
          if (hidden) {
            budget += bytesPerSecond / 100;
            while (wire.length > 0 && wire[0].length <= budget) {
              budget -= wire[0].length;
              deliver?.(wire.shift());
            }
            if (wire.length === 0) budget = 0;
          }
          const before = channel.bufferedAmount;
          channel.bufferedAmount = Math.max(0, before - bytesPerSecond / 100);
          const low = channel.bufferedAmountLowThreshold;
          if (before > low && channel.bufferedAmount <= low) channel.dispatchEvent(new Event('bufferedamountlow'));
          await settle(3);
        }
      },
    };
  }
  const chunkCount = (channel) => channel.sentJson().filter((m) => m.type === 'file_chunk').length;
  const bigFile = () => new File([patterned(HIGH_WATER * 2)], 'big.bin');

  test('a stalled channel holds two chunks; once it drains, the file goes on to its end', async () => {
    const { rtc } = withChannels();
    const link = drainingChannel(rtc, 0);
    const sending = rtc.sendFile(new File([patterned(1024 * 1024)], 'f.bin'));
    let settled = false;
    sending.then(() => (settled = true));
    await link.run(1000);
    assert.equal(chunkCount(link.channel), 2);
    assert.equal(settled, false);

    const fast = drainingChannel(rtc, 100 * 1024 * 1024);
    await fast.run(60000, () => settled);
    await sending;
    assert.equal(chunkCount(link.channel), 64);
    assert.ok(link.channel.sentJson().every((m) => m.type !== 'file_chunk' || m.chunkSize === 16384));
    assert.equal(link.channel.sentJson().at(-1).type, 'file_end');
  });

  // Binary chunks between two pages; the sender learns the link's rate from how its queue drains
  // or, where the stack hides its queue, from the partner's confirmations. After `learnedBy` ms the
  // chunks and the queue follow that rate.
  const links = [
    { name: 'a slow link (50 KB/s)', rate: 50000, size: 300000, learnedBy: 3000, chunk: 1024, queue: 5000 },
    { name: 'a middling link (1 MB/s)', rate: 1000000, size: 3000000, learnedBy: 200, chunk: 19456, queue: 100000 },
    { name: 'a fast link (50 MB/s)', rate: 50000000, size: 12 * 1024 * 1024, learnedBy: 100, chunk: 65536, queue: HIGH_WATER },
    { name: 'a slow link that hides its queue (200 KB/s)', rate: 200000, hidden: true, size: 1500000, learnedBy: 1000, chunk: 3072 },
  ];
  for (const c of links) {
    test(`on ${c.name}: chunks of ${c.chunk} B${c.queue ? `, at most ${c.queue} B queued` : ''}, the file arrives byte-exact`, async () => {
      const { sender, receiver } = linkedPair();
      await settle();
      const link = drainingChannel(sender.rtc, c.rate, { hidden: c.hidden, partner: receiver.rtc });
      const content = patterned(c.size);
      let settled = false;
      const sending = sender.rtc.sendFile(new File([content], 'paced.bin')).finally(() => (settled = true));
      await link.run(10 * 60 * 1000, () => settled);
      await sending;
      await settle();

      const frames = link.sends.filter((s) => typeof s.data !== 'string');
      const learned = frames.filter((s) => s.at >= c.learnedBy);
      assert.ok(learned.length > 10, `${learned.length} chunks after ${c.learnedBy} ms`);
      assert.equal(Math.max(...learned.map((s) => s.data.length - 8)), c.chunk);
      if (c.queue) {
        const peak = Math.max(...learned.map((s) => s.buffered));
        assert.ok(peak <= c.queue + c.chunk + 8, `peak ${peak}`);
        // A fast link is not held back: the queue reaches the full mark.
        if (c.queue === HIGH_WATER) assert.ok(peak > HIGH_WATER, `peak ${peak}`);
      }
      assert.deepEqual(await objectUrlBytes(receiver.of('onFileTransferComplete')[0][0].downloadUrl), content);
    });
  }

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
    test(`waiting for room ends when ${c.name}: rejected, no file_end`, async () => {
      const { rtc } = withChannels();
      const { channel, run } = drainingChannel(rtc, 0);
      const sending = rtc.sendFile(bigFile());
      await run(100);
      assert.ok(channel.bufferedAmount > 0);
      assert.equal(rtc.files.bufferWaits.size, 1);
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

  test('a second file_start with the same ID ends the first transfer and starts anew', async () => {
    const { rtc, of } = withChannels();
    const send = (m) => rtc._handleReliableMessage(JSON.stringify(m));
    send({ type: 'file_start', fileId: 'dup', name: 'first', size: 1, mimeType: 'text/plain' });
    send({ type: 'file_chunk', fileId: 'dup', chunkIndex: 0, chunkSize: 1, chunk: 'QQ==' });
    send({ type: 'file_start', fileId: 'dup', name: 'second', size: 1, mimeType: 'text/plain' });
    send({ type: 'file_chunk', fileId: 'dup', chunkIndex: 1, chunkSize: 1, chunk: 'Qg==' });
    send({ type: 'file_end', fileId: 'dup' });
    await settle();
    assert.deepEqual(of('onFileTransferFailed').map(([f]) => f.name), ['first']);
    const [[done]] = of('onFileTransferComplete');
    assert.equal(done.name, 'second');
    assert.equal(new TextDecoder().decode(await objectUrlBytes(done.downloadUrl)), 'B');
  });

  test('unknown IDs and types are ignored silently; bad JSON and headerless binary are warned', async () => {
    const { rtc, calls } = withChannels();
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_chunk', fileId: 'none', chunkSize: 1, chunk: 'QQ==' }));
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_end', fileId: 'none' }));
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_cancel', fileId: 'none' }));
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_ack', fileId: 'none', bytes: 5 }));
    rtc._handleReliableMessage(frameChunk('none', patterned(3)));
    rtc._handleReliableMessage(JSON.stringify({ type: 'mystery' }));
    await settle();
    assert.equal(calls.length, 0);
    assert.equal(env.logs.length, 0);

    rtc._handleReliableMessage('{oops');
    rtc._handleReliableMessage(new Uint8Array([1, 2]).buffer);
    assert.equal(logged(env.logs, 'warn', '[WebRTC] Error handling reliable message:').length, 2);
  });
});

describe('what a partner may make land here', () => {
  const start = (fileId, extra = {}) => JSON.stringify({ type: 'file_start', fileId, name: `${fileId}.bin`, size: 1, ...extra });

  test('a flood of chats and clipboard texts reaches the page only at a person’s rate, and is reported', async () => {
    const { rtc, of } = withChannels();
    for (let i = 0; i < 10000; i++) rtc._handleReliableMessage(JSON.stringify({ type: 'chat', text: `m${i}`, timestamp: 1 }));
    for (let i = 0; i < 1000; i++) rtc._handleReliableMessage(JSON.stringify({ type: 'clipboard', text: `c${i}` }));
    const chats = of('onChatMessage').length;
    assert.ok(chats > 0 && chats <= 25, `${chats} chats shown`);
    assert.ok(of('onClipboardReceived').length <= 6);
    assert.deepEqual(of('onPartnerFlood').map(([f]) => f.kind), ['chat', 'clipboard'], 'one report each, at once');
    rtc._teardownPeer();
  });

  test('a flood of announced files opens a few at most, and answers the rest without cards', async () => {
    const sinks = [];
    const { rtc, of } = withChannels({
      createFileSink: () => {
        const sink = { write: async () => {}, finish: async () => ({}), abort: async () => {} };
        sinks.push(sink);
        return sink;
      },
    });
    for (let i = 0; i < 9000; i++) rtc._handleReliableMessage(start(`f${i}`));
    await settle();
    assert.equal(rtc.files.incoming.size, 4);
    assert.equal(sinks.length, 4, 'sinks, that is part files, opened');
    assert.equal(of('onFileTransferStart').length, 4);
    const refusals = sentOf(rtc).filter((m) => m.type === 'file_cancel');
    assert.ok(refusals.length > 0 && refusals.length <= 30, `${refusals.length} refusals sent`);
    assert.equal(refusals[0].reason, 'Mottakeren tar imot høyst 4 filer om gangen.');
    assert.equal(of('onPartnerFlood').length, 1);
    rtc._teardownPeer();
  });

  test('a file lands only once admitted; a refusal tells the sender why and opens nothing', async () => {
    const decisions = [];
    let opened = 0;
    const { rtc, of } = withChannels({
      admitFile: (info) => new Promise((resolve) => decisions.push({ info, resolve })),
      createFileSink: () => {
        opened += 1;
        return { write: async () => {}, finish: async () => ({ downloadUrl: 'blob:x' }), abort: async () => {} };
      },
    });
    rtc._handleReliableMessage(start('a', { name: 'Faktura-2027-\u202Efdp.exe', size: 2 }));
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_chunk', fileId: 'a', chunkIndex: 0, chunkSize: 2, chunk: 'QUI=' }));
    rtc._handleReliableMessage(JSON.stringify({ type: 'file_end', fileId: 'a' }));
    rtc._handleReliableMessage(start('b', { size: 5 }));
    await settle();
    assert.equal(of('onFileTransferStart')[0][0].name, 'Faktura-2027-fdp.exe', 'shown and saved without the override');
    assert.deepEqual(decisions.map((d) => [d.info.fileId, d.info.reservedBytes]), [['a', 0], ['b', 2]]);
    assert.equal(opened, 0, 'nothing opened while the user decides');
    assert.equal(of('onFileTransferComplete').length, 0);

    decisions[0].resolve({ accepted: true });
    decisions[1].resolve({ accepted: false, reason: 'Verten avslo filen.' });
    await settle();
    assert.equal(opened, 1);
    assert.deepEqual(of('onFileTransferComplete').map(([f]) => f.fileId), ['a']);
    assert.deepEqual(sentOf(rtc).filter((m) => m.type === 'file_cancel'), [{ type: 'file_cancel', fileId: 'b', reason: 'Verten avslo filen.' }]);
  });

  test('a file the session does not grant is refused unseen, with the reason', async () => {
    const { rtc, of } = withChannels({ refuseFile: () => 'Verten har ikke gitt tilgang til filoverføring.' });
    rtc._handleReliableMessage(start('n'));
    await settle();
    assert.equal(of('onFileTransferStart').length, 0);
    assert.deepEqual(of('onFileRefused').map(([f, reason]) => [f.name, reason]), [['n.bin', 'Verten har ikke gitt tilgang til filoverføring.']]);
    assert.deepEqual(sentOf(rtc), [{ type: 'file_cancel', fileId: 'n', reason: 'Verten har ikke gitt tilgang til filoverføring.' }]);
    assert.equal(rtc.files.incoming.size, 0);
  });

  test('a sender that does not wait while the user decides is stopped past a window', async () => {
    const { rtc, of } = withChannels({ admitFile: () => new Promise(() => {}), fileReceiveWindow: 64 * 1024 });
    rtc._handleReliableMessage(start('big', { size: 1024 * 1024 }));
    const chunk = bytesToBase64(patterned(16384));
    for (let i = 0; i < 64; i++) {
      rtc._handleReliableMessage(JSON.stringify({ type: 'file_chunk', fileId: 'big', chunkIndex: i, chunkSize: 16384, chunk }));
    }
    await settle();
    assert.deepEqual(of('onFileTransferFailed').map(([f]) => f.reason), ['Mottakeren har ikke godtatt filen ennå; send den igjen når den er godtatt.']);
    assert.equal(rtc.files.incoming.size, 0);
  });

  test('the host’s rights go out when the channel opens and at every change; received ones reach the page', () => {
    const { rtc, of } = withChannels({ reliable: 'connecting' });
    rtc.setSessionRights({ control: false, clipboard: true, files: false });
    assert.equal(rtc.reliableChannel.sent.length, 0);
    rtc._wireReliableChannel(rtc.reliableChannel);
    rtc.reliableChannel.open();
    rtc.setSessionRights({ control: true, clipboard: true, files: true });
    const rights = sentOf(rtc).filter((m) => m.type === 'session_rights');
    assert.deepEqual(rights, [
      { type: 'session_rights', control: false, clipboard: true, files: false },
      { type: 'session_rights', control: true, clipboard: true, files: true },
    ]);
    rtc._handleReliableMessage(JSON.stringify({ type: 'session_rights', control: false }));
    assert.deepEqual(of('onSessionRights'), [[{ type: 'session_rights', control: false }]]);
  });
});
