import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compareVersions, installerUrl } from '../../page/app/update-check.js';

test('compareVersions compares piece by piece as numbers', () => {
  const cases = [
    ['1.0.10', '1.0.9', 1],
    ['1.0.9', '1.0.10', -1],
    ['1.0', '1.0.0', 0],
    ['1.0.0', '1.0', 0],
    ['1.1.0-beta', '1.0.0', 1],
    ['1.0.0-beta', '1.0.0', 0],
    ['v2.0.0', '1.0.0', -1],
    ['3rc1.0', '3.0', 0],
    ['2', '10', -1],
    [' 2.1', '2.1', 0],
    ['-1.0', '0.0', -1],
    ['1.0.0', '1.0.0', 0],
    ['1.0.1', '1.0.0', 1],
    [undefined, '1.0.0', -1],
    [undefined, undefined, 0],
    ['', '0.0', 0],
    ['x.y', '0', 0],
  ];
  for (const [a, b, want] of cases) assert.equal(compareVersions(a, b), want, `${a} vs ${b}`);
});

test('installerUrl picks the Mac image or the Windows installer named after the server', () => {
  const key = 'AbCdEfGhIjKlMnOpQrStUvWxYz0123456789+/abcde=';
  assert.equal(key.length, 44);
  const cases = [
    ['MacIntel', 'https://skarvo.example.no', key, 'https://skarvo.example.no/downloads/Vandrel-Fjernhjelp-macOS.dmg'],
    ['Win32', 'https://skarvo.example.no:8443', key,
      'https://skarvo.example.no:8443/downloads/' + encodeURIComponent(`Vandrel-Fjernhjelp-host=skarvo.example.no,key=${key}.exe`)],
    ['Linux x86_64', 'http://127.0.0.1:9000', key,
      'http://127.0.0.1:9000/downloads/' + encodeURIComponent(`Vandrel-Fjernhjelp-host=127.0.0.1,key=${key}.exe`)],
    ['Win32', 'https://skarvo.example.no', undefined, 'https://skarvo.example.no/downloads/Vandrel-Fjernhjelp-Windows.exe'],
    ['Win32', 'https://skarvo.example.no', 'short=', 'https://skarvo.example.no/downloads/Vandrel-Fjernhjelp-Windows.exe'],
  ];
  for (const [platform, origin, k, want] of cases) assert.equal(installerUrl(platform, origin, k), want, `${platform} ${k}`);
  // The key's "/" stays inside the file name instead of starting a new path segment.
  assert.equal(new URL(installerUrl('Win32', 'https://h', key)).pathname.split('/').length, 3);
});

test('installerUrl offers 64-bit Linux the package the manifest names on this server', () => {
  const origin = 'https://skarvo.example.no';
  const manifest = (url) => ({ version: '1.1.0', platforms: { 'linux-amd64': { url } } });
  const windows = `${origin}/downloads/Vandrel-Fjernhjelp-Windows.exe`;
  const cases = [
    ['Linux x86_64', manifest('/downloads/skarvo_1.1.0_amd64.deb'), `${origin}/downloads/skarvo_1.1.0_amd64.deb`],
    ['Linux aarch64', manifest('/downloads/skarvo_1.1.0_amd64.deb'), windows],
    ['Win32', manifest('/downloads/skarvo_1.1.0_amd64.deb'), windows],
    ['Linux x86_64', { version: '1.1.0' }, windows],
    ['Linux x86_64', null, windows],
    // Only a file under this server's /downloads/ is offered.
    ['Linux x86_64', manifest('https://elsewhere.example/skarvo.deb'), windows],
    ['Linux x86_64', manifest('//elsewhere.example/downloads/x.deb'), windows],
    ['Linux x86_64', manifest('/downloads/../api/x'), windows],
    ['Linux x86_64', manifest('/downloads/sub/x.deb'), windows],
    ['Linux x86_64', manifest(42), windows],
  ];
  for (const [platform, m, want] of cases) assert.equal(installerUrl(platform, origin, undefined, m), want, `${platform} ${JSON.stringify(m)}`);
});

test('an update is offered only with a manifest its server signed', async () => {
  const { generateKeyPairSync, sign } = await import('node:crypto');
  const { checkForAppUpdates, UNSIGNED_MANIFEST } = await import('../../page/app/update-check.js');
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const key = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('base64');
  const body = Buffer.from('{"version":"9.0.0"}');
  const signature = sign(null, body, privateKey).toString('base64');
  const other = sign(null, body, generateKeyPairSync('ed25519').privateKey).toString('base64');
  const warnings = [];
  const original = console.warn;
  console.warn = (...args) => warnings.push(args);
  try {
    const cases = [
      ['signed by the key', body, signature, null],
      ['another key', body, other, UNSIGNED_MANIFEST],
      ['a changed body', Buffer.from('{"version":"9.0.1"}'), signature, UNSIGNED_MANIFEST],
      ['no signature', body, null, UNSIGNED_MANIFEST],
      ['a garbled signature', body, 'not base64!', UNSIGNED_MANIFEST],
    ];
    for (const [what, sent, sig, refusal] of cases) {
      warnings.length = 0;
      const fetchImpl = async () => new Response(sent, { status: 200, headers: sig ? { 'X-Skarvo-Signature': sig } : {} });
      await checkForAppUpdates(false, fetchImpl, key);
      assert.equal(warnings[0]?.[1]?.message ?? null, refusal, what);
    }
  } finally {
    console.warn = original;
  }
});
