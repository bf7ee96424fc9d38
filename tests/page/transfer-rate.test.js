import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createRateMeter } from '../../page/webrtc/transfer-rate.js';

test('speed follows the last three seconds; time left comes from it', () => {
  let t = 0;
  const meter = createRateMeter(() => t);
  assert.deepEqual(meter.update(0, 1000), { bytesPerSecond: null, secondsLeft: null });
  t = 1000;
  assert.deepEqual(meter.update(100, 1000), { bytesPerSecond: 100, secondsLeft: 9 });
  // A stall: after three seconds without progress the old fast part has left the window.
  for (const at of [2000, 3000, 4000, 5000]) {
    t = at;
    meter.update(100, 1000);
  }
  assert.deepEqual(meter.update(100, 1000), { bytesPerSecond: 0, secondsLeft: null });
  t = 6000;
  const { bytesPerSecond, secondsLeft } = meter.update(400, 1000);
  assert.ok(bytesPerSecond > 0 && bytesPerSecond < 300, String(bytesPerSecond));
  assert.ok(Math.abs(secondsLeft - 600 / bytesPerSecond) < 1e-9);
});
