import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deviceCountText, elementIdPart, platformIconName, platformLabel, claimIdentity, loadDevices, storesPassword } from '../../page/app/devices.js';
import { state } from '../../page/app/state.js';
import { createVault, openPassword } from '../../page/app/vault.js';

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

test('an entry holds a password when it carries a box or an earlier, readable one', () => {
  const cases = [
    [{ passwordBox: 'v1:a:b', hasPermanentPassword: false }, true],
    [{ hasPermanentPassword: true, permanentPassword: 'gammelt' }, true],
    [{ hasPermanentPassword: false, permanentPassword: '' }, false],
    [{ hasPermanentPassword: 'true' }, false],
  ];
  for (const [device, want] of cases) assert.equal(storesPassword(device), want, JSON.stringify(device));
});

// The account service as far as the device list goes: GET lists, POST saves by partner ID.
function fakeService(devices) {
  const posted = [];
  const impl = async (url, init = {}) => {
    if (init.method === 'POST') {
      const body = JSON.parse(init.body);
      posted.push(body);
      const entry = devices.find((d) => d.deviceId === body.deviceId);
      Object.assign(entry, { permanentPassword: '', passwordBox: body.passwordBox });
      return new Response(JSON.stringify({ device: entry }), { status: 201 });
    }
    return new Response(JSON.stringify({ devices: structuredClone(devices) }), { status: 200 });
  };
  return { impl, posted };
}

test('entries an earlier version saved readable by the server are encrypted again and re-saved', async (t) => {
  const realFetch = globalThis.fetch;
  t.after(() => {
    globalThis.fetch = realFetch;
    state.authToken = '';
    state.vaultKey = '';
    state.devices = [];
  });
  const earlier = () => [
    { id: 1, deviceId: '582 194 301', alias: 'Kontoret', platform: 'Linux', hasPermanentPassword: true, permanentPassword: 'gammelt-passord' },
    { id: 2, deviceId: '111 222 333', alias: 'Uten', platform: '', hasPermanentPassword: false, permanentPassword: '' },
  ];
  state.authToken = 'token';

  // Locked on this device: nothing is sent, the entry stays usable as it is.
  const locked = fakeService(earlier());
  globalThis.fetch = locked.impl;
  state.vaultKey = '';
  await loadDevices();
  assert.deepEqual(locked.posted, []);
  assert.equal(state.devices[0].permanentPassword, 'gammelt-passord');

  const unlocked = fakeService(earlier());
  globalThis.fetch = unlocked.impl;
  state.vaultKey = (await createVault('konto-passord')).rawKey;
  await loadDevices();
  assert.equal(unlocked.posted.length, 1, 'only the entry with a readable password');
  const [saved] = unlocked.posted;
  assert.deepEqual(Object.keys(saved).sort(), ['alias', 'deviceId', 'passwordBox', 'platform']);
  assert.deepEqual([saved.deviceId, saved.alias, saved.platform], ['582 194 301', 'Kontoret', 'Linux']);
  assert.equal(await openPassword(state.vaultKey, saved.passwordBox), 'gammelt-passord');
  assert.equal(state.devices[0].permanentPassword, '', 'the list shown is the one after re-saving');
  assert.equal(state.devices[0].passwordBox, saved.passwordBox);
});
