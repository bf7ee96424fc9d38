// The impairment harness itself: what a test asks of a link is what datagrams crossing it meet.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import readline from 'node:readline';
import path from 'node:path';
import { createNetwork, networkUnavailableReason } from '../support/netns.js';

const PROBE = path.join(import.meta.dirname, 'lib', 'udp-probe.mjs');
const ECHO_PORT = '9000';

const unavailable = await networkUnavailableReason();
if (unavailable) console.log(`# network harness skipped: ${unavailable}`);

function namespaces() {
  return execFileSync('ip', ['netns', 'list'], { encoding: 'utf8' });
}

describe('impairment harness', { skip: unavailable ?? false }, () => {
  let net;
  let echo;

  async function probe(count = 200, gapMs = 5) {
    const { stdout } = await net.exec('operator', process.execPath, [PROBE, 'send', net.address('host'), ECHO_PORT, String(count), String(gapMs)]);
    const result = JSON.parse(stdout);
    const rtts = result.rtts.filter((v) => v !== null).sort((a, b) => a - b);
    return { ...result, min: rtts[0], median: rtts[rtts.length >> 1] };
  }

  before(async () => {
    net = await createNetwork(['operator', 'host']);
    echo = net.spawn('host', process.execPath, [PROBE, 'echo', ECHO_PORT], { stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((resolve) => readline.createInterface({ input: echo.stdout }).once('line', resolve));
  });

  after(async () => {
    echo?.kill();
    await net?.close();
  });

  test('each link gets its own namespace and address, routed through the router', async () => {
    assert.notEqual(net.nsName('operator'), net.nsName('host'));
    assert.match(namespaces(), new RegExp(net.nsName('host')));
    const clean = await probe(50);
    assert.equal(clean.received, 50);
  });

  // Each case changes the operator's or the host's link, probes the operator→host round trip
  // (which crosses both links twice), and checks what the probe saw.
  const cases = [
    {
      name: 'delay and jitter: the round trip pays the one-way delay twice, and jitter reorders',
      set: { operator: { delayMs: 50, jitterMs: 10 } },
      check: (r) => {
        assert.equal(r.received, r.sent);
        assert.ok(r.min >= 78, `min round trip ${r.min} ms`);
        assert.ok(r.median >= 90 && r.median < 250, `median round trip ${r.median} ms`);
        assert.ok(r.reordered > 0, 'jitter of ±10 ms on 5 ms gaps reorders some datagrams');
      },
    },
    {
      name: 'in-order jitter: late packets hold later ones back instead of passing them',
      set: { operator: { delayMs: 50, jitterMs: 10 } },
      keepOrder: true,
      check: (r) => {
        assert.equal(r.received, r.sent);
        assert.equal(r.reordered, 0);
      },
    },
    {
      name: 'loss: 30 % on the host link loses about half the round trips (0.7 × 0.7 survive)',
      set: { operator: { delayMs: 0, jitterMs: 0 }, host: { lossPercent: 30 } },
      count: 400,
      check: (r) => {
        assert.ok(r.received > 400 * 0.49 - 45 && r.received < 400 * 0.49 + 45, `${r.received} of 400 came back`);
      },
    },
    {
      name: 'rate limit: a slow link stretches a burst and drops what overflows its queue',
      set: { host: { lossPercent: 0, rateKbit: 64 } },
      count: 100,
      gapMs: 0,
      check: (r) => {
        // 100 datagrams of 92 bytes on the wire take over a second at 64 kbit/s; the queue holds
        // about 300 ms of them.
        const last = Math.max(...r.rtts.filter((v) => v !== null));
        assert.ok(r.received >= 40, `${r.received} of 100 came back`);
        assert.ok(last > 400, `last of the burst came back after ${last} ms`);
      },
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      await net.keepOrder(Boolean(c.keepOrder));
      for (const [link, changes] of Object.entries(c.set)) await net.impair(link, changes);
      c.check(await probe(c.count, c.gapMs));
    });
  }

  test('a cut link carries nothing until it is restored', async () => {
    await net.impair('host', { rateKbit: 0 });
    await net.cut('host');
    assert.equal((await probe(50)).received, 0);
    await net.restore('host');
    assert.equal((await probe(50)).received, 50);
  });

  test('closing removes the namespaces and ends what ran inside them', async () => {
    const extra = await createNetwork(['a', 'b']);
    const sleeper = extra.spawn('a', 'sleep', ['600']);
    const exited = new Promise((resolve) => sleeper.once('exit', (code, signal) => resolve(signal)));
    const names = [extra.nsName('a'), extra.nsName('b')];
    await extra.close();
    assert.equal(await exited, 'SIGKILL');
    for (const name of names) assert.doesNotMatch(namespaces(), new RegExp(`^${name}\\b`, 'm'));
  });

  test('an unknown link is a clear error', async () => {
    await assert.rejects(net.impair('nowhere', { lossPercent: 1 }), /no endpoint "nowhere".*operator, host/);
  });
});
