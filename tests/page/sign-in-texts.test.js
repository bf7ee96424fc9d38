import { test } from 'node:test';
import assert from 'node:assert/strict';
import { signInLabel, signInTimes } from '../../page/app/sign-in-texts.js';

test('a sign-in is named by its program and system', () => {
  const cases = [
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 Chrome/102.0.5005.177 Safari/537.36', 'Skarvo-appen på Linux'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0', 'Edge på Windows'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 OPR/105.0', 'Opera på Windows'],
    ['Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0', 'Firefox på Linux'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.2 Safari/605.1.15', 'Safari på macOS'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 Version/17.2 Mobile/15E148 Safari/604.1', 'Safari på iPhone'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36', 'Chrome på Android'],
    ['curl/8.0.1', 'curl/8.0.1'],
    ['', 'Ukjent enhet'],
    [null, 'Ukjent enhet'],
    ['x'.repeat(200), 'x'.repeat(60)],
  ];
  for (const [ua, want] of cases) assert.equal(signInLabel(ua), want, String(ua));
});

test('the times read in Norwegian; a sign-in from before the server kept its time says so', () => {
  const created = Date.UTC(2027, 0, 4, 19, 15) / 1000;
  const expires = Date.UTC(2027, 1, 3, 19, 15) / 1000;
  const withTimes = signInTimes({ createdAt: created, expiresAt: expires });
  assert.match(withTimes, /^Logget inn 4\. jan\.? 2027,? \d\d:15 · utløper 3\. feb\.? 2027,? \d\d:15$/);
  assert.match(signInTimes({ createdAt: null, expiresAt: expires }), /^Innloggingstid ukjent · utløper 3\. feb/);
});
