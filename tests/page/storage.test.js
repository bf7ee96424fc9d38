import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chooseStorage, dummyStore, readLocal, writeLocal } from '../../page/app/storage.js';

const session = { name: 'session', getItem() {}, setItem() {} };
const local = { name: 'local', getItem() {}, setItem() {} };
const throwing = (value) => ({ get sessionStorage() { throw new Error('denied'); }, localStorage: value });

test('the chosen store follows the environment', () => {
  const cases = [
    ['browser prefers session storage', false, { sessionStorage: session, localStorage: local }, session],
    ['browser without session storage', false, { localStorage: local }, local],
    ['browser whose session storage throws', false, throwing(local), local],
    ['browser without any storage', false, {}, dummyStore],
    ['shell uses local storage', true, { sessionStorage: session, localStorage: local }, local],
    ['shell without local storage', true, { sessionStorage: session }, dummyStore],
  ];
  for (const [name, isDesktop, win, expected] of cases) assert.equal(chooseStorage(isDesktop, win), expected, name);
});

test('the dummy store forgets everything', () => {
  dummyStore.setItem('skarvo_device_id', '582 194 301');
  assert.equal(dummyStore.getItem('skarvo_device_id'), null);
});

test('local reads fall back to null and expected writes report a missing store', () => {
  const broken = { getItem() { throw new Error('denied'); } };
  assert.equal(readLocal('k', { localStorage: broken }), null);
  assert.equal(readLocal('k', {}), null);
  assert.throws(() => writeLocal('k', 'v', {}), /Lokal lagring er ikke tilgjengelig/);
});
