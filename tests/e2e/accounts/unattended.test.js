// One click on a saved machine connects unattended to the desktop app with its stored password,
// from any browser the user signs in on, while the server only ever sees the password encrypted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { launchDesktopApp, desktopAppBinary } from '../support/desktop-app.js';
import { launchChromium } from '../support/chromium.js';
import { startXvfb, openClient, stopAll } from '../session/lib/processes.js';
import { startServer } from '../support/server.js';
import { READY_TEXT, waitForPicture, waitForToast } from '../session/lib/session-flow.js';
import { api, uniqueEmail } from './server.js';

const PERMANENT = 'fast passord 7';
const hasApp = existsSync(desktopAppBinary());

let display;
let server;
let app;
let browser;

before(async () => {
  if (!hasApp) return;
  display = await startXvfb();
  server = await startServer();
  app = await launchDesktopApp({ display: display.display, env: { SKARVO_SIGNALING_URL: server.wsUrl } });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await server?.close();
  await display?.stop();
  await stopAll();
});

// Every request body and answer of the account API that passes between this page and the server.
function recordApi(page) {
  const seen = [];
  page.on('response', async (res) => {
    if (!new URL(res.url()).pathname.startsWith('/api/')) return;
    seen.push(`${res.request().method()} ${res.request().postData() ?? ''} ${await res.text().catch(() => '')}`);
  });
  return seen;
}

async function signIn(page, email, password) {
  await page.click('#btn-auth-user');
  await page.fill('#login-email', email);
  await page.fill('#login-password', password);
  await page.click('#btn-submit-login');
  await page.waitForFunction(() => !document.getElementById('auth-modal').classList.contains('active'));
}

// Signs in on a fresh browser profile and connects with one click on the saved machine.
async function dialFromFreshProfile(hostId, email, password) {
  const operator = await openClient(browser, server);
  const seen = recordApi(operator);
  await signIn(operator, email, password);
  await operator.click('#nav-devices');
  const card = operator.locator('.device-card', { hasText: hostId });
  await card.waitFor();
  assert.equal(await card.locator('.device-status').textContent(), 'Online');
  await card.locator('.device-connect').click();
  await waitForToast(operator, 'Kobler uovervåket til Vertsmaskin...');
  await waitForPicture(operator);
  assert.equal(await app.evaluate('document.getElementById("incoming-modal").classList.contains("active")'), false,
    'no consent was asked');
  assert.deepEqual(await operator.evaluate(() => JSON.parse(localStorage.getItem('skarvo_recent'))), [hostId]);
  await operator.click('#btn-disconnect');
  return { operator, seen };
}

test('a machine saved in one browser connects unattended from another, also after a password change', { skip: !hasApp && 'the desktop app is not built' }, async () => {
  await app.waitFor(`document.getElementById("status-text").textContent === ${JSON.stringify(READY_TEXT)}`);
  await app.evaluate(`(() => {
    document.getElementById('toggle-unattended').click();
    document.getElementById('unattended-pass-input').value = ${JSON.stringify(PERMANENT)};
    document.getElementById('btn-save-unattended').click();
  })()`);
  const hostId = await app.waitFor('/^\\d{3} \\d{3} \\d{3}$/.test(document.getElementById("local-desk-id").textContent) && document.getElementById("local-desk-id").textContent');

  // The first browser registers and saves the machine with its permanent password.
  const email = uniqueEmail('uovervaket');
  const first = await openClient(browser, server);
  const firstSeen = recordApi(first);
  await first.click('#btn-auth-user');
  await first.click('#tab-auth-register');
  await first.fill('#reg-name', 'Operatør');
  await first.fill('#reg-email', email);
  await first.fill('#reg-password', 'konto-passord-1');
  await first.click('#btn-submit-register');
  await first.locator('#auth-user-label', { hasText: 'Operatør' }).waitFor();
  await first.click('#nav-devices');
  await first.click('#btn-open-add-device');
  await first.fill('#add-device-id', hostId);
  await first.fill('#add-device-alias', 'Vertsmaskin');
  await first.selectOption('#add-device-platform', 'Linux');
  await first.fill('#add-device-perm-pass', PERMANENT);
  await first.click('#form-add-device button[type=submit]');
  await first.locator('.device-card', { hasText: hostId }).waitFor();
  const firstToken = await first.evaluate(() => localStorage.getItem('skarvo_auth_token'));

  const listed = await api(server.origin, 'GET', '/api/devices', { token: firstToken });
  const entry = listed.body.devices[0];
  assert.match(entry.passwordBox, /^v1:[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]+$/);
  assert.equal(entry.permanentPassword, '');

  const { operator: second, seen: secondSeen } = await dialFromFreshProfile(hostId, email, 'konto-passord-1');

  // A password change in the second browser: the saved password goes on working with the new one.
  await second.click('#btn-auth-user');
  await second.click('#popover-btn-password');
  await second.fill('#password-current', 'konto-passord-1');
  await second.fill('#password-new', 'konto-passord-2');
  await second.click('#btn-submit-password');
  await waitForToast(second, 'Passordet er byttet. Andre enheter må logge inn på nytt.');
  assert.equal((await api(server.origin, 'GET', '/api/devices', { token: firstToken })).status, 401);
  const { operator: third, seen: thirdSeen } = await dialFromFreshProfile(hostId, email, 'konto-passord-2');

  const traffic = [...firstSeen, ...secondSeen, ...thirdSeen];
  assert.ok(traffic.some((t) => t.includes('passwordBox')), 'the recorder saw the devices traffic');
  for (const t of traffic) assert.equal(t.includes(PERMANENT), false, `the server saw the password: ${t}`);
  for (const page of [first, second, third]) await page.context().close();
});
