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
