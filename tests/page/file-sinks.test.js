// The sinks on their own. The desktop app's: received bytes cross the bridge as Base64 batches in
// order, a bounded number of them unanswered, and every failure reaches the transfer.
// The private file system's: bytes are collected while a write is on its way, never more than one
// write behind (a few MiB through the worker), and a failed write reaches the transfer.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { NATIVE_BATCH_BYTES, NATIVE_INFLIGHT_BYTES, createNativeSink } from '../../page/webrtc/file-sinks.js';
import { WORKER_INFLIGHT_BYTES, createDiskSink } from '../../page/webrtc/file-disk-sink.js';
import { createWriterHandler } from '../../page/webrtc/file-disk-worker.js';

const MiB = 1024 * 1024;

function pattern(size, seed) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + seed) & 0xff;
  return bytes;
}

const settledSoon = async (promise) => {
  let settled = false;
  promise.then(
    () => (settled = true),
    () => (settled = true),
  );
  for (let i = 0; i < 20; i++) await Promise.resolve();
  return settled;
};

// The bridge as the page sees it: every call is recorded; download_append answers at once unless
// the test holds it (`hold`), then it waits for release().
function fakeBridge({ failOn = {} } = {}) {
  const calls = [];
  const held = [];
  let holding = false;
  const invoke = async (command, args) => {
    calls.push({ command, args });
    if (failOn[command]) throw new Error(failOn[command]);
    switch (command) {
      case 'download_begin':
        return { id: 'd1', part_path: '/home/u/Downloads/x.part' };
      case 'download_append':
        if (holding) await new Promise((resolve) => held.push(resolve));
        return {};
      case 'download_finish':
        return { path: '/home/u/Downloads/x (1).bin', name: 'x (1).bin' };
      default:
        return {};
    }
  };
  return {
    invoke,
    calls,
    hold: () => (holding = true),
    release: () => {
      holding = false;
      while (held.length) held.shift()();
    },
    appended: () => calls.filter((c) => c.command === 'download_append').map((c) => Buffer.from(c.args.data, 'base64')),
    commands: () => calls.map((c) => c.command),
  };
}

describe('native file sink', () => {
  const B = NATIVE_BATCH_BYTES;
  const cases = [
    { name: 'nothing', writes: [] },
    { name: 'one small write', writes: [5] },
    { name: 'exactly one batch', writes: [B] },
    { name: 'chunks of 64 KiB over three MiB', writes: Array(48).fill(65536) },
    { name: 'uneven chunks', writes: [1, B - 1, B + 1, 3 * B - 3, 700000, 2 * MiB + 11, 9] },
  ];
  for (const c of cases) {
    test(`${c.name}: full batches before the last, in order, byte-exact`, async () => {
      const bridge = fakeBridge();
      const total = c.writes.reduce((a, b) => a + b, 0);
      const sink = await createNativeSink(bridge.invoke, { name: 'x.bin', size: total });
      const parts = c.writes.map((size, i) => pattern(size, i));
      for (const p of parts) await sink.write(p);
      const saved = await sink.finish();

      assert.deepEqual(bridge.calls[0], { command: 'download_begin', args: { name: 'x.bin', size: total } });
      assert.equal(bridge.commands().at(-1), 'download_finish');
      assert.deepEqual(saved, { savedPath: '/home/u/Downloads/x (1).bin', savedName: 'x (1).bin' });
      const batches = bridge.appended();
      for (const b of batches.slice(0, -1)) assert.equal(b.length, B);
      assert.deepEqual(Buffer.concat(batches), Buffer.concat(parts.map((p) => Buffer.from(p))));
      for (const call of bridge.calls.slice(1)) assert.equal(call.args.id, 'd1');
    });
  }

  test('batches go out without waiting for answers until the bridge is too far behind', async () => {
    const bridge = fakeBridge();
    const sink = await createNativeSink(bridge.invoke, { name: 'x', size: 2 * NATIVE_INFLIGHT_BYTES + B });
    bridge.hold();
    for (let sent = 0; sent < NATIVE_INFLIGHT_BYTES; sent += B) assert.equal(await settledSoon(sink.write(pattern(B, sent))), true);
    assert.equal(bridge.appended().length, NATIVE_INFLIGHT_BYTES / B, 'every batch handed over, none answered');
    const over = sink.write(pattern(B, 1));
    assert.equal(await settledSoon(over), false);
    bridge.release();
    await over;
    const finished = sink.finish();
    bridge.release();
    await finished;
    assert.equal(bridge.appended().length, NATIVE_INFLIGHT_BYTES / B + 1);
  });

  test('a batch the app refuses fails the next write or the finish with its cause', async () => {
    for (const step of ['write', 'finish']) {
      const bridge = fakeBridge({ failOn: { download_append: 'No space left on device' } });
      const sink = await createNativeSink(bridge.invoke, { name: 'x', size: 2 * B });
      await sink.write(pattern(B, 1));
      const next = step === 'write' ? sink.write(pattern(B, 2)) : sink.finish();
      await assert.rejects(next, /No space left on device/);
      assert.ok(!bridge.commands().includes('download_finish'), `${step}: nothing may be finished`);
    }
  });

  test('abort waits for the batches on their way, then removes the part file, and sends nothing else', async () => {
    const bridge = fakeBridge();
    const sink = await createNativeSink(bridge.invoke, { name: 'x', size: 4 * B });
    bridge.hold();
    await sink.write(pattern(B, 1));
    await sink.write(pattern(1000, 2)); // stays in the page's batch
    const aborted = sink.abort();
    assert.equal(await settledSoon(aborted), false);
    assert.ok(!bridge.commands().includes('download_abort'));
    bridge.release();
    await aborted;
    assert.deepEqual(bridge.commands(), ['download_begin', 'download_append', 'download_abort']);
  });

  test('a part file that cannot be opened rejects the sink; a failed abort is only warned', async () => {
    await assert.rejects(
      createNativeSink(fakeBridge({ failOn: { download_begin: 'Permission denied' } }).invoke, { name: 'x', size: 1 }),
      /Permission denied/,
    );
    const bridge = fakeBridge({ failOn: { download_abort: 'gone' } });
    const sink = await createNativeSink(bridge.invoke, { name: 'x', size: 1 });
    const warn = console.warn;
    const warned = [];
    console.warn = (...args) => warned.push(args.join(' '));
    try {
      await sink.abort();
    } finally {
      console.warn = warn;
    }
    assert.match(warned.join('\n'), /gone/);
  });
});

// A folder of the private file system with one file: writes are recorded and answer at once
// unless the test holds them; `failWrite` rejects every write with that message.
function fakeFolder({ failWrite } = {}) {
  const written = [];
  const held = [];
  const removed = [];
  let holding = false;
  let state = 'open';
  const writable = {
    async write(data) {
      if (state !== 'open') throw new Error(`write after ${state}`);
      const bytes = data instanceof Blob ? new Uint8Array(await data.arrayBuffer()) : data;
      if (holding) await new Promise((resolve) => held.push(resolve));
      if (failWrite) throw new Error(failWrite);
      written.push(Buffer.from(bytes));
    },
    async close() {
      state = 'closed';
    },
    async abort() {
      state = 'aborted';
    },
  };
  const handle = {
    createWritable: async () => writable,
    getFile: async () => new File(written, 'entry'),
  };
  return {
    folder: { getFileHandle: async () => handle, removeEntry: async (name) => removed.push(name) },
    handle,
    written,
    removed,
    state: () => state,
    writes: () => written.length + held.length,
    hold: () => (holding = true),
    release: () => {
      holding = false;
      while (held.length) held.shift()();
    },
  };
}

describe('private file system sink', () => {
  test('collects the next bytes while a write is on its way and waits only for the one before it', async () => {
    const disk = fakeFolder();
    const sink = await createDiskSink(disk.folder, { mimeType: 'text/plain' });
    const parts = [4 * MiB, MiB, MiB, 2 * MiB, 3].map((size, i) => pattern(size, i));
    disk.hold();
    await sink.write(parts[0]); // the first write goes out and is held on the disk
    for (const p of parts.slice(1, 3)) assert.equal(await settledSoon(sink.write(p)), true, 'the next bytes are taken meanwhile');
    const full = sink.write(parts[3]);
    assert.equal(await settledSoon(full), false, 'the next write is ready: the receiver waits for the first');
    disk.release();
    await full;
    await sink.write(parts[4]);
    const { downloadUrl } = await sink.finish();

    assert.equal(disk.state(), 'closed');
    assert.deepEqual(Buffer.concat(disk.written), Buffer.concat(parts.map((p) => Buffer.from(p))));
    assert.match(downloadUrl, /^blob:/);
    URL.revokeObjectURL(downloadUrl);
  });

  test('a failed write fails the next write or the finish; abort waits for the write, then removes the file', async () => {
    for (const step of ['write', 'finish']) {
      const disk = fakeFolder({ failWrite: 'QuotaExceededError' });
      const sink = await createDiskSink(disk.folder, {});
      await sink.write(pattern(4 * MiB, 1));
      const next = step === 'write' ? sink.write(pattern(4 * MiB, 2)) : sink.finish();
      await assert.rejects(next, /QuotaExceededError/);
      assert.notEqual(disk.state(), 'closed', `${step}: a failed file is never closed as complete`);
    }

    const disk = fakeFolder();
    const sink = await createDiskSink(disk.folder, {});
    disk.hold();
    await sink.write(pattern(4 * MiB, 1));
    const aborted = sink.abort();
    assert.equal(await settledSoon(aborted), false);
    disk.release();
    await aborted;
    assert.equal(disk.state(), 'aborted');
    assert.equal(disk.removed.length, 1);
  });
});

// A private file system entry written through the worker: the worker's own request handler runs
// in this thread behind a worker-shaped object; each write's bytes move as in a real postMessage
// (the page's buffer is detached). `holding` keeps the worker's answers back until release().
function workerDisk({ failWrite, noSyncHandles = false } = {}) {
  const disk = fakeFolder();
  const file = { bytes: Buffer.alloc(0), state: 'none' };
  disk.file = file;
  disk.handle.createSyncAccessHandle = async () => {
    if (noSyncHandles) throw new TypeError('createSyncAccessHandle is not a function');
    file.state = 'open';
    return {
      write(bytes, { at }) {
        if (failWrite) throw Object.assign(new Error('the disk is full'), { name: failWrite });
        const end = at + bytes.length;
        if (end > file.bytes.length) file.bytes = Buffer.concat([file.bytes, Buffer.alloc(end - file.bytes.length)]);
        file.bytes.set(bytes, at);
        return bytes.length;
      },
      flush() {},
      close() {
        file.state = 'closed';
      },
    };
  };
  const answers = [];
  let holding = false;
  const worker = {
    onmessage: null,
    onerror: null,
    terminated: false,
    postMessage(msg, transfer = []) {
      if (this.terminated) return;
      handler(msg.type === 'write' ? { ...msg, bytes: structuredClone(msg.bytes, { transfer }) } : msg);
    },
    terminate() {
      this.terminated = true;
    },
  };
  const deliver = (answer) => !worker.terminated && worker.onmessage?.({ data: answer });
  const handler = createWriterHandler((answer) => (holding ? answers.push(answer) : deliver(answer)));
  disk.worker = worker;
  disk.startWorker = () => worker;
  disk.hold = () => (holding = true);
  disk.release = () => {
    holding = false;
    while (answers.length) deliver(answers.shift());
  };
  return disk;
}

describe('private file system sink through a worker', () => {
  test('writes every byte in order, at most a few MiB ahead of the disk, and closes the file', async () => {
    const disk = workerDisk();
    const sink = await createDiskSink(disk.folder, { mimeType: 'text/plain' }, { startWorker: disk.startWorker });
    // Sizes that straddle the batches, as chunks of a shrinking and growing link do.
    const parts = [3, 65536, 1024 * 1024 - 5, 2 * MiB + 7, 1].map((size, i) => pattern(size, i));
    for (const p of parts) await sink.write(p);
    assert.ok(parts.every((p) => p.byteLength > 0), 'the caller keeps its bytes');

    await new Promise((resolve) => setImmediate(resolve)); // the worker catches up
    disk.hold();
    for (let handed = 0; handed < WORKER_INFLIGHT_BYTES; handed += MiB) assert.equal(await settledSoon(sink.write(pattern(MiB, 9))), true);
    const over = sink.write(pattern(MiB, 9));
    assert.equal(await settledSoon(over), false, 'the receiver waits while the worker is too far behind');
    disk.release();
    await over;

    const { downloadUrl } = await sink.finish();
    const expected = Buffer.concat([...parts, ...Array(WORKER_INFLIGHT_BYTES / MiB + 1).fill(pattern(MiB, 9))].map((p) => Buffer.from(p)));
    assert.equal(disk.file.state, 'closed');
    assert.ok(disk.file.bytes.equals(expected));
    assert.equal(disk.worker.terminated, true);
    assert.match(downloadUrl, /^blob:/);
    URL.revokeObjectURL(downloadUrl);
  });

  test('a failed write fails a later write or the finish; abort closes the file before removing it', async () => {
    for (const step of ['write', 'finish']) {
      const disk = workerDisk({ failWrite: 'QuotaExceededError' });
      const sink = await createDiskSink(disk.folder, {}, { startWorker: disk.startWorker });
      await sink.write(pattern(MiB, 1));
      const next = step === 'write' ? (async () => { for (;;) await sink.write(pattern(MiB, 2)); })() : sink.finish();
      await assert.rejects(next, (err) => err.name === 'QuotaExceededError' && /disk is full/.test(err.message));
      assert.equal(disk.file.state, 'open', `${step}: a failed file is never closed as complete`);
      await sink.abort();
      assert.equal(disk.file.state, 'closed');
      assert.equal(disk.removed.length, 1);
      assert.equal(disk.worker.terminated, true);
    }
  });

  test('a worker that dies fails the transfer instead of leaving it waiting', async () => {
    const disk = workerDisk();
    const sink = await createDiskSink(disk.folder, {}, { startWorker: disk.startWorker });
    disk.hold();
    await sink.write(pattern(MiB, 1));
    disk.worker.onerror({ message: 'out of memory' });
    await assert.rejects(sink.finish(), /out of memory/);
  });

  test('a browser without synchronous access handles writes through a writable stream', async () => {
    const disk = workerDisk({ noSyncHandles: true });
    const sink = await createDiskSink(disk.folder, {}, { startWorker: disk.startWorker });
    await sink.write(pattern(5, 3));
    await sink.finish();
    assert.equal(disk.worker.terminated, true);
    assert.deepEqual(Buffer.concat(disk.written), Buffer.from(pattern(5, 3)));
    assert.equal(disk.state(), 'closed');
  });
});
