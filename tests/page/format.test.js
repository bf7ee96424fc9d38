import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatBytes, unreadBadgeText, chatToastText, chatMetaText, signalingHost, connectionLabel, securityTitle, lockoutText, fileProgressText, timeLeftText,
} from '../../page/app/format.js';

test('formatBytes picks the unit at 1024 and 1048576 with one decimal after a comma', () => {
  const cases = [
    [0, '0 B'], [1023, '1023 B'], [1024, '1,0 KB'], [1536, '1,5 KB'],
    [1048575, '1024,0 KB'], [1048576, '1,0 MB'], [524288000, '500,0 MB'], [1073741824, '1024,0 MB'],
  ];
  for (const [n, text] of cases) assert.equal(formatBytes(n), text, `n=${n}`);
});

test('unread badge shows the count up to 9, then "9+"', () => {
  for (const [n, text] of [[1, '1'], [9, '9'], [10, '9+'], [250, '9+']]) assert.equal(unreadBadgeText(n), text);
});

test('chat toast keeps the first 32 characters and always adds three dots', () => {
  assert.equal(chatToastText('Hei'), 'Ny melding fra partner: Hei...');
  const long = 'x'.repeat(31) + 'yz';
  assert.equal(chatToastText(long), `Ny melding fra partner: ${'x'.repeat(31)}y...`);
  // An emoji straddling the cut is kept whole rather than split into a lone surrogate.
  assert.equal(chatToastText('a'.repeat(31) + '😀b'), `Ny melding fra partner: ${'a'.repeat(31)}😀...`);
});

// Whatever the engine's own locale (node's here is not Norwegian): a 24-hour clock.
test('chat meta line prefixes a partner bubble with the first seven id characters', () => {
  const ts = new Date(2026, 0, 2, 14, 5).getTime();
  assert.equal(chatMetaText({ timestamp: ts, isMe: false, senderId: '582 194 301' }), '582 194.. 14:05');
  assert.equal(chatMetaText({ timestamp: ts, isMe: true, senderId: '582 194 301' }), '14:05');
  assert.equal(chatMetaText({ timestamp: ts, isMe: false }), '14:05');
  assert.equal(chatMetaText({ timestamp: new Date(2026, 0, 2, 0, 7).getTime(), isMe: true }), '00:07');
});

test('connection label shows the signaling host with its port and without scheme or path', () => {
  const cases = [
    ['wss://relay.example/ws', 'relay.example'],
    ['ws://127.0.0.1:8080/ws', '127.0.0.1:8080'],
    ['wss://relay.example:8443', 'relay.example:8443'],
  ];
  for (const [url, host] of cases) assert.equal(signalingHost(url), host);
});

test('a lock-out says how long to wait, in seconds under a minute, else in whole minutes rounded up', () => {
  const cases = [
    [1, '1 sekund'],
    [0.2, '1 sekund'],
    [42, '42 sekunder'],
    [60, '1 minutt'],
    [61, '2 minutter'],
    [900, '15 minutter'],
  ];
  for (const [seconds, wait] of cases) assert.equal(lockoutText(seconds), `For mange forsøk. Prøv igjen om ${wait}.`);
});

test('security labels claim TLS only for wss://, DTLS-SRTP for the peer link either way', () => {
  const cases = [
    ['wss://relay.example/ws', 'Signalering: relay.example, kryptert (TLS) · Skjerm og data: DTLS-SRTP', 'Signaleringen er kryptert med TLS.'],
    ['WSS://relay.example:8443', 'Signalering: relay.example:8443, kryptert (TLS) · Skjerm og data: DTLS-SRTP', 'Signaleringen er kryptert med TLS.'],
    ['ws://127.0.0.1:8080/ws', 'Signalering: 127.0.0.1:8080, ukryptert · Skjerm og data: DTLS-SRTP', 'Signaleringen er ikke kryptert (ws://).'],
  ];
  for (const [url, label, titleStart] of cases) {
    assert.equal(connectionLabel(url), label);
    assert.equal(securityTitle(url), `${titleStart} Skjerm, input og data går kryptert med DTLS-SRTP.`);
  }
});

test('file progress text', () => {
  assert.equal(fileProgressText(40, 6554, 16384), '40% (6,4 KB / 16,0 KB)');
  assert.equal(fileProgressText(0, undefined, 10), '0% (0 B / 10 B)');
  const rated = [
    [[50, 1048576, 2097152, 524288, 2], '50% (1,0 MB / 2,0 MB) · 512,0 KB/s · 2 s igjen'],
    [[50, 1048576, 2097152, 524288, null], '50% (1,0 MB / 2,0 MB) · 512,0 KB/s'],
    [[50, 1048576, 2097152, 0, null], '50% (1,0 MB / 2,0 MB)'],
    [[50, 1048576, 2097152, null, null], '50% (1,0 MB / 2,0 MB)'],
  ];
  for (const [args, text] of rated) assert.equal(fileProgressText(...args), text, JSON.stringify(args));
});

test('time left rounds up and switches unit at a minute and an hour', () => {
  const cases = [[0, '0 s igjen'], [0.2, '1 s igjen'], [59, '59 s igjen'], [60, '1 min 0 s igjen'], [3599, '59 min 59 s igjen'], [3600, '1 t 0 min igjen'], [7380, '2 t 3 min igjen']];
  for (const [s, text] of cases) assert.equal(timeLeftText(s), text, `s=${s}`);
});
