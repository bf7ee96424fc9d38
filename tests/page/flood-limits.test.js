import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createFloodReporter, createRateGate, cutChatText, MAX_CHAT_CHARS } from '../../page/webrtc/flood-limits.js';
import { removeInvisibleFormatting } from '../../page/webrtc/visible-text.js';

test('a rate gate lets a burst through, then refills at its rate and never above the burst', () => {
  let t = 0;
  const gate = createRateGate({ burst: 3, perSecond: 2 }, () => t);
  assert.deepEqual([1, 2, 3, 4].map(() => gate.take()), [true, true, true, false]);
  t = 499;
  assert.equal(gate.take(), false, 'not yet a whole token');
  t = 500;
  assert.equal(gate.take(), true);
  t = 100000;
  assert.equal([1, 2, 3, 4].filter(() => gate.take()).length, 3, 'a long pause gives back the burst only');
  assert.equal(gate.takeDropped(), 3);
  assert.equal(gate.takeDropped(), 0);
});

test('a flood is reported at once, then at most once per interval with every drop counted', () => {
  let t = 0;
  const timers = [];
  const reports = [];
  const reporter = createFloodReporter((n) => reports.push(n), {
    intervalMs: 1000,
    now: () => t,
    schedule: (fn, ms) => timers.push({ fn, at: t + ms }),
  });
  reporter.note();
  for (let i = 0; i < 500; i++) reporter.note();
  assert.deepEqual(reports, [1]);
  assert.equal(timers.length, 1);
  t = timers[0].at;
  timers[0].fn();
  assert.deepEqual(reports, [1, 500]);
  reporter.stop();
});

test('partner text: long chats are cut, invisible formatting leaves names', () => {
  assert.equal(cutChatText('hei'), 'hei');
  assert.equal(cutChatText('x'.repeat(MAX_CHAT_CHARS + 10)).length, MAX_CHAT_CHARS + 1);
  const cases = [
    ['Faktura-2027-\u202Efdp.exe', 'Faktura-2027-fdp.exe'],
    ['a\u2066b\u2069\u202Ac\u202C.txt', 'abc.txt'],
    ['in\u200Bvoice\u200D\uFEFF\u2060.pdf', 'invoice.pdf'],
    ['\u200E\u200F\u061C', ''],
    ['Årsrapport – ferdig ✔.pdf', 'Årsrapport – ferdig ✔.pdf'],
    [undefined, ''],
  ];
  for (const [name, want] of cases) assert.equal(removeInvisibleFormatting(name), want, JSON.stringify(name));
});
