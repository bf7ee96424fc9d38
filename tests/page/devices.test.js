import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deviceCountText, elementIdPart, platformIconName, platformLabel, claimIdentity } from '../../page/app/devices.js';

test('the count label counts all records and the online ones', () => {
  assert.equal(deviceCountText([]), '0 enheter registrert (0 online nå)');
  assert.equal(
    deviceCountText([{ isOnline: true }, { isOnline: false }, { isOnline: 'true' }]),
    '3 enheter registrert (1 online nå)',
  );
  assert.equal(deviceCountText(undefined), '0 enheter registrert (0 online nå)');
});

test('record ids enter element ids as one safe token, distinct ids staying distinct', () => {
  const cases = [
    [42, '42'],
    ['abc_DEF-9', 'abc_DEF-9'],
    ['1" onclick="x', '1_22__20_onclick_3d__22_x'],
    ['a b', 'a_20_b'],
    ['a_20_b', 'a_20_b'],
    ['æ', '_e6_'],
    [undefined, ''],
  ];
  for (const [id, want] of cases) assert.equal(elementIdPart(id), want, String(id));
  assert.match(elementIdPart('<img src=x>'), /^[A-Za-z0-9_-]+$/);
});

test('platform icon and label', () => {
  const cases = [
    ['macOS', 'apple', 'macOS'],
    ['Windows', 'windows', 'Windows'],
    ['Linux', 'linux', 'Linux'],
    ['generic', 'monitor', 'generic'],
    ['BeOS', 'monitor', 'BeOS'],
    ['', 'monitor', 'Server'],
    [undefined, 'monitor', 'Server'],
  ];
  for (const [platform, iconName, label] of cases) {
    assert.equal(platformIconName(platform), iconName, String(platform));
    assert.equal(platformLabel(platform), label, String(platform));
  }
});

test('claiming suggests a name from the engine platform and the local id', () => {
  const cases = [
    ['Win32', '582 194 301', { platform: 'Windows', name: 'Min Windows PC (582)' }],
    ['MacIntel', '123456789', { platform: 'macOS', name: 'Min Mac (123)' }],
    ['Linux x86_64', '987 654 321', { platform: 'Linux', name: 'Min Linux (987)' }],
    ['', '111 222 333', { platform: 'Linux', name: 'Min Linux (111)' }],
  ];
  for (const [enginePlatform, id, want] of cases) assert.deepEqual(claimIdentity(enginePlatform, id), want, enginePlatform);
});
