// The desktop app's sink on its own: received bytes cross the bridge as Base64 batches in order,
// the bridge is never more than one batch behind, and every failure reaches the transfer.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { createNativeSink } from '../../page/webrtc/file-sinks.js';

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
  const cases = [
    { name: 'nothing', writes: [] },
    { name: 'one small write', writes: [5] },
    { name: 'exactly one batch', writes: [MiB] },
    { name: 'chunks of 64 KiB over three batches', writes: Array(40).fill(65536) },
    { name: 'uneven chunks', writes: [1, 65535, 65537, MiB - 3, 700000, 2 * MiB + 11, 9] },
  ];
  for (const c of cases) {
    test(`${c.name}: batches of at least 1 MiB, in order, byte-exact`, async () => {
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
      for (const b of batches.slice(0, -1)) assert.ok(b.length >= MiB, `a batch of ${b.length} bytes before the last`);
      assert.deepEqual(Buffer.concat(batches), Buffer.concat(parts.map((p) => Buffer.from(p))));
      for (const call of bridge.calls.slice(1)) assert.equal(call.args.id, 'd1');
    });
  }

  test('a write waits while the bridge is still busy with the batch before the last', async () => {
    const bridge = fakeBridge();
    const sink = await createNativeSink(bridge.invoke, { name: 'x', size: 3 * MiB });
    bridge.hold();
    await sink.write(pattern(MiB, 1)); // first batch goes to the bridge and is held there
    const second = sink.write(pattern(MiB, 2)); // waits for the first
    assert.equal(await settledSoon(second), false);
    assert.equal(bridge.appended().length, 1);
    bridge.release();
    await second;
    const finished = sink.finish();
    bridge.release();
    await finished;
    assert.equal(bridge.appended().length, 2);
  });

  test('a batch the app refuses fails the next write or the finish with its cause', async () => {
    for (const step of ['write', 'finish']) {
      const bridge = fakeBridge({ failOn: { download_append: 'No space left on device' } });
      const sink = await createNativeSink(bridge.invoke, { name: 'x', size: 2 * MiB });
      await sink.write(pattern(MiB, 1));
      const next = step === 'write' ? sink.write(pattern(MiB, 2)) : sink.finish();
      await assert.rejects(next, /No space left on device/);
      assert.ok(!bridge.commands().includes('download_finish'), `${step}: nothing may be finished`);
    }
  });

  test('abort waits for the batch on its way, then removes the part file, and sends nothing else', async () => {
    const bridge = fakeBridge();
    const sink = await createNativeSink(bridge.invoke, { name: 'x', size: 4 * MiB });
    bridge.hold();
    await sink.write(pattern(MiB, 1));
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
