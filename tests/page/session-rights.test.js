import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  DEFAULT_RIGHTS,
  allows,
  modeBadge,
  normaliseRights,
  parseStoredRights,
  refusalFor,
  rightsAtStart,
  rightsFromMessage,
  rightsMessage,
} from '../../page/app/session-rights.js';
import { fileVerdict } from '../../page/app/file-verdict.js';
import { createRejectionMemory } from '../../page/app/rejection-memory.js';

const ALL = { control: true, clipboard: true, files: true };
const NONE = { control: false, clipboard: false, files: false };

test('stored rights: only booleans count, anything unreadable gives the defaults', () => {
  const cases = [
    [null, DEFAULT_RIGHTS],
    ['', DEFAULT_RIGHTS],
    ['not json', DEFAULT_RIGHTS],
    ['[]', DEFAULT_RIGHTS],
    [JSON.stringify(ALL), ALL],
    [JSON.stringify(NONE), NONE],
    ['{"control":"yes","files":true,"extra":1}', { ...DEFAULT_RIGHTS, files: true }],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseStoredRights(text), want, String(text));
  assert.deepEqual(normaliseRights({ control: false }), { ...DEFAULT_RIGHTS, control: false });
});

test('a session starts with control only where input can land on a shared picture', () => {
  const cases = [
    [{ canInject: true, hasPicture: true }, ALL],
    [{ canInject: true, hasPicture: false }, { ...ALL, control: false }],
    [{ canInject: false, hasPicture: true }, { ...ALL, control: false }],
  ];
  for (const [where, want] of cases) assert.deepEqual(rightsAtStart(ALL, where), want, JSON.stringify(where));
  assert.deepEqual(rightsAtStart(NONE, { canInject: true, hasPicture: true }), NONE);
});

test('the message carries the three rights; the operator reads only true as granted', () => {
  assert.deepEqual(rightsMessage({ control: false, files: true }), { type: 'session_rights', ...DEFAULT_RIGHTS, control: false, files: true });
  assert.deepEqual(rightsFromMessage({ type: 'session_rights', control: 1, clipboard: true }), { control: false, clipboard: true, files: false });
  assert.equal(rightsFromMessage({ type: 'chat', control: true }), null);
});

test('an operator whose host never said allows everything; the badge follows the grant', () => {
  assert.equal(allows(null, 'files'), true);
  assert.equal(refusalFor(null, 'clipboard'), null);
  assert.equal(refusalFor(NONE, 'files'), 'Verten har ikke gitt tilgang til filoverføring.');
  const cases = [
    [null, true, 'Full kontroll'],
    [ALL, true, 'Full kontroll'],
    [NONE, true, 'Kun visning'],
    [ALL, false, 'Kun visning (Nettleser)'],
    [null, false, 'Kun visning (Nettleser)'],
  ];
  for (const [rights, isDesktop, text] of cases) assert.equal(modeBadge(rights, isDesktop).text, text);
});

test('a received file: refused without the right or past half the free space, else asked or taken', () => {
  const MB = 1024 * 1024;
  const host = (rights, extra = {}) => ({ hosting: true, hostRights: rights, autoAccept: false, freeBytes: null, ...extra });
  const cases = [
    ['host without the right', { size: 1 }, host(NONE), 'refuse'],
    ['host outside a session grant', { size: 1 }, host(null), 'refuse'],
    ['host with the right', { size: 1 }, host(ALL), 'ask'],
    ['host taking files without asking', { size: 1 }, host(ALL, { autoAccept: true }), 'accept'],
    ['operator (rights are the host’s)', { size: 1 }, { hosting: false, hostRights: null, autoAccept: false, freeBytes: null }, 'ask'],
    ['exactly half the free space', { size: 5 * MB }, host(ALL, { freeBytes: 10 * MB }), 'ask'],
    ['one byte past it', { size: 5 * MB + 1 }, host(ALL, { freeBytes: 10 * MB }), 'refuse'],
    ['past it with the files still arriving', { size: 3 * MB, reservedBytes: 3 * MB }, host(ALL, { freeBytes: 10 * MB }), 'refuse'],
    ['free space unknown', { size: 1e15 }, host(ALL), 'ask'],
  ];
  for (const [what, file, where, verdict] of cases) assert.equal(fileVerdict(file, where).verdict, verdict, what);
  assert.equal(fileVerdict({ size: 1 }, host(NONE)).reason, 'Verten har ikke gitt tilgang til filoverføring.');
  assert.equal(fileVerdict({ size: 6 * MB }, host(ALL, { freeBytes: 10 * MB })).reason, 'Ikke nok ledig plass hos mottakeren (10,0 MB ledig).');
});

test('a turned-down partner waits, whatever the grouping of its ID; a flood of IDs stays bounded', () => {
  let t = 0;
  const memory = createRejectionMemory({ holdMs: 1000, now: () => t });
  memory.remember('582 194 301');
  assert.equal(memory.isHeld('582194301'), true);
  assert.equal(memory.isHeld('111 222 333'), false);
  t = 999;
  assert.equal(memory.isHeld('582 194 301'), true);
  t = 1000;
  assert.equal(memory.isHeld('582 194 301'), false, 'may ask again after the wait');

  memory.remember('100 000 000');
  for (let i = 0; i < 1000; i++) memory.remember(String(200000000 + i));
  assert.equal(memory.isHeld('100 000 000'), false, 'the oldest gave way');
  assert.equal(memory.isHeld('200 000 999'), true);
});
