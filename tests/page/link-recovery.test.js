import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';

import { LinkRecovery, RESTART_AFTER_MS, RESTART_RETRY_MS, GIVE_UP_MS } from '../../page/webrtc/link-recovery.js';

const flush = () => new Promise((r) => setImmediate(r));

function recovery({ operator = true, restart = async () => {} } = {}) {
  const events = [];
  const restarts = [];
  const r = new LinkRecovery({
    restartIce: operator
      ? async () => {
          restarts.push(Date.now());
          events.push('restart');
          await restart();
        }
      : null,
    onInterrupted: () => events.push('interrupted'),
    onResumed: () => events.push('resumed'),
    onGiveUp: () => events.push('gave up'),
  });
  r.update('checking');
  r.update('connected');
  return { r, events, restarts };
}

async function advance(ms) {
  mock.timers.tick(ms);
  await flush();
}

describe('riding out a broken link', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 0 }));
  afterEach(() => mock.timers.reset());

  test('an outage that heals by itself: one interruption, one resumption, no restart', async () => {
    const { r, events } = recovery();
    r.update('disconnected');
    r.update('disconnected');
    await advance(RESTART_AFTER_MS - 1);
    r.update('connected');
    await advance(GIVE_UP_MS);
    assert.deepEqual(events, ['interrupted', 'resumed']);
  });

  test('the operator restarts ICE after a short wait, then keeps retrying while the link is down', async () => {
    const { r, events, restarts } = recovery();
    r.update('disconnected');
    await advance(RESTART_AFTER_MS);
    await advance(RESTART_RETRY_MS);
    await advance(RESTART_RETRY_MS);
    r.update('completed');
    await advance(RESTART_RETRY_MS * 3);
    assert.deepEqual(restarts, [RESTART_AFTER_MS, RESTART_AFTER_MS + RESTART_RETRY_MS, RESTART_AFTER_MS + 2 * RESTART_RETRY_MS]);
    assert.deepEqual(events.filter((e) => e !== 'restart'), ['interrupted', 'resumed']);
  });

  test('"failed" restarts at once; a failing restart is retried, not fatal', async () => {
    let fail = true;
    const { r, restarts } = recovery({ restart: async () => { if (fail) throw new Error('no signaling'); } });
    r.update('failed');
    await advance(0);
    assert.deepEqual(restarts, [0]);
    fail = false;
    await advance(RESTART_RETRY_MS);
    assert.deepEqual(restarts, [0, RESTART_RETRY_MS]);
  });

  test('the host never restarts; it waits and gives up like the operator', async () => {
    const { r, events } = recovery({ operator: false });
    r.update('failed');
    await advance(GIVE_UP_MS - 1);
    assert.deepEqual(events, ['interrupted']);
    await advance(1);
    assert.deepEqual(events, ['interrupted', 'gave up']);
  });

  test('a link down for the whole grace time gives up once and stops restarting', async () => {
    const { r, events } = recovery();
    r.update('disconnected');
    await advance(GIVE_UP_MS);
    const count = events.length;
    await advance(GIVE_UP_MS);
    assert.equal(events.at(-1), 'gave up');
    assert.equal(events.length, count);
  });

  test('each outage gets its own full grace time', async () => {
    const { r, events } = recovery({ operator: false });
    r.update('disconnected');
    await advance(GIVE_UP_MS - 1000);
    r.update('connected');
    r.update('disconnected');
    await advance(GIVE_UP_MS - 1000);
    assert.deepEqual(events, ['interrupted', 'resumed', 'interrupted']);
  });

  test('a link that fails before it was ever up is given up at once, not ridden out', async () => {
    const events = [];
    const r = new LinkRecovery({
      restartIce: async () => events.push('restart'),
      onInterrupted: () => events.push('interrupted'),
      onResumed: () => events.push('resumed'),
      onGiveUp: (afterOutage) => events.push(`gave up after outage: ${afterOutage}`),
    });
    r.update('checking');
    r.update('disconnected');
    r.update('failed');
    await advance(GIVE_UP_MS);
    assert.deepEqual(events, ['gave up after outage: false']);
  });

  test('stop() cancels every timer (the session ended)', async () => {
    const { r, events } = recovery();
    r.update('disconnected');
    r.stop();
    await advance(GIVE_UP_MS * 2);
    assert.deepEqual(events, ['interrupted']);
  });
});
