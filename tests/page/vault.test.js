import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createVault, openPassword, openVault, sealPassword, wrapVaultKey } from '../../page/app/vault.js';

test('the vault opens with its password only, and again after it is wrapped for a new one', async () => {
  const { rawKey, vault } = await createVault('konto-passord-1');
  assert.doesNotMatch(JSON.stringify(vault), /konto-passord-1/);
  assert.equal(await openVault(vault, 'konto-passord-1'), rawKey);
  await assert.rejects(openVault(vault, 'konto-passord-2'), { message: 'Nøkkelen for lagrede passord kunne ikke åpnes med dette passordet' });
  const rewrapped = await wrapVaultKey(rawKey, 'konto-passord-2');
  assert.notEqual(rewrapped.salt, vault.salt);
  assert.equal(await openVault(rewrapped, 'konto-passord-2'), rawKey);
  for (const broken of [null, {}, { salt: '%%', key: vault.key }, { salt: vault.salt, key: 'v2:x:y' }]) {
    await assert.rejects(openVault(broken, 'konto-passord-1'), /kunne ikke åpnes/, JSON.stringify(broken));
  }
});

test('a saved password is boxed as v1:iv:text, opens with the vault key only and not once altered', async () => {
  const { rawKey } = await createVault('konto-passord-1');
  const other = (await createVault('konto-passord-1')).rawKey;
  const box = await sealPassword(rawKey, 'fast passord æøå');
  assert.match(box, /^v1:[A-Za-z0-9+/=]{16}:[A-Za-z0-9+/=]+$/);
  assert.notEqual(await sealPassword(rawKey, 'fast passord æøå'), box, 'a fresh IV each time');
  assert.equal(await openPassword(rawKey, box), 'fast passord æøå');
  const [version, iv, text] = box.split(':');
  const flipped = `${text[0] === 'A' ? 'B' : 'A'}${text.slice(1)}`;
  for (const [what, key, candidate] of [
    ['another key', other, box],
    ['altered text', rawKey, `${version}:${iv}:${flipped}`],
    ['unknown version', rawKey, `v9:${iv}:${text}`],
    ['not a box', rawKey, 'fast passord'],
  ]) {
    assert.equal(await openPassword(key, candidate), null, what);
  }
});
