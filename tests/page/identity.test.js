import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PASSCODE_ALPHABET, generateRandomPasscode, formatPartnerId, escapeHtml, resolveSignalingUrl,
} from '../../page/app/identity.js';

test('formatPartnerId keeps nine digits in groups of three', () => {
  const cases = [
    ['abc', ''], ['', ''], [null, ''], ['5', '5'], ['582', '582'], ['5821', '582 1'],
    ['582-194-301', '582 194 301'], ['582 194 3011', '582 194 301'], ['5821943019999', '582 194 301'],
    ['582 194 30', '582 194 30'],
  ];
  for (const [input, out] of cases) assert.equal(formatPartnerId(input), out, JSON.stringify(input));
});

test('passcode has six characters from the alphabet without 0, 1, i, l, o or capitals', () => {
  assert.equal(PASSCODE_ALPHABET, '23456789abcdefghjkmnpqrstuvwxyz');
  const seen = new Set();
  for (let i = 0; i < 2000; i++) {
    const code = generateRandomPasscode();
    assert.match(code, /^[2-9a-hjkmnp-z]{6}$/);
    for (const c of code) seen.add(c);
  }
  assert.equal(seen.size, 31, 'every character of the alphabet turns up');
});

test('passcode draws without modulo bias: bytes from 248 up are redrawn', () => {
  // 248 = 8 * 31 would map to "2" again if it were not skipped.
  const bytes = [255, 248, 0, 30, 247, 31, 62, 1];
  const source = (a) => { a.fill(0); a.set(bytes.splice(0, a.length)); return a; };
  assert.equal(generateRandomPasscode(source), '2zz223');
});

test('escapeHtml escapes & < > " and leaves falsy values empty', () => {
  const cases = [
    [0, ''], [false, ''], [null, ''], [undefined, ''], ['', ''],
    ['a"b', 'a&quot;b'], ['<b>&amp;</b>', '&lt;b&gt;&amp;amp;&lt;/b&gt;'], ["it's", "it's"], [42, '42'],
  ];
  for (const [v, out] of cases) assert.equal(escapeHtml(v), out, JSON.stringify(v));
});

function fakeStorage(entries = {}, { throws = false } = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem(k) { if (throws) throw new Error('denied'); return map.has(k) ? map.get(k) : null; },
    setItem(k, v) { map.set(k, String(v)); },
    removeItem(k) { map.delete(k); },
  };
}

test('resolveSignalingUrl in every branch', () => {
  const https = { protocol: 'https:', host: 'support.example:8443' };
  const http = { protocol: 'http:', host: '127.0.0.1:8080' };
  const shell = { protocol: 'skarvo:', host: 'app' };
  const defaultUrl = 'wss://signal.example/ws';
  const cases = [
    ['https, stored wss kept', https, { skarvo_signaling_url: 'wss://other.example/ws' }, 'wss://other.example/ws'],
    ['https, stored wss on localhost ignored', https, { skarvo_signaling_url: 'wss://localhost:9/ws' }, 'wss://support.example:8443/ws'],
    ['https, stored plain ws ignored', https, { skarvo_signaling_url: 'ws://other.example/ws' }, 'wss://support.example:8443/ws'],
    ['https, nothing stored', https, {}, 'wss://support.example:8443/ws'],
    ['https, storage throws', https, 'throws', 'wss://support.example:8443/ws'],
    ['http, stored localhost ws used', http, { skarvo_signaling_url: 'ws://localhost:8080/ws' }, 'ws://localhost:8080/ws'],
    ['http, empty stored value', http, { skarvo_signaling_url: '' }, defaultUrl],
    ['http, nothing stored', http, {}, defaultUrl],
    ['shell scheme, stored used unvalidated', shell, { skarvo_signaling_url: 'nonsense' }, 'nonsense'],
    ['shell scheme, storage throws', shell, 'throws', defaultUrl],
  ];
  for (const [name, location, stored, expected] of cases) {
    const localStorage = stored === 'throws' ? fakeStorage({}, { throws: true }) : fakeStorage(stored);
    assert.equal(resolveSignalingUrl({ location, localStorage, defaultUrl }), expected, name);
  }
  assert.equal(resolveSignalingUrl({ location: http, localStorage: null, defaultUrl }), defaultUrl, 'no local storage');
});
