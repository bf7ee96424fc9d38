// Signed-in devices in Chromium against the real server: two profiles of one account, one signs
// the other out, and the other learns it at its next call.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchChromium } from '../support/chromium.js';
import { startServer } from '../support/server.js';
import { api, makeDataDir, registerUser, removeDir, waitFor } from './server.js';

const LINUX_CHROME = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';
const WINDOWS_CHROME = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';

let dataDir;
let server;
let browser;

before(async () => {
  dataDir = await makeDataDir();
  server = await startServer({ dataDir: path.join(dataDir, 'data') });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await removeDir(dataDir);
});

// A fresh profile past the portal, signed in through the form.
async function signedInProfile(userAgent, { email, password }) {
  const context = await browser.newContext({ userAgent, viewport: { width: 1280, height: 900 } });
  await context.addInitScript(() => localStorage.setItem('skarvo_bypass_gateway', 'true'));
  const page = await context.newPage();
  page.pageErrors = [];
  page.on('pageerror', (err) => page.pageErrors.push(err));
  await page.goto(`${server.origin}/index.html`);
  await page.click('#btn-auth-user');
  await page.fill('#login-email', email);
  await page.fill('#login-password', password);
  await page.click('#btn-submit-login');
  await page.locator('#btn-auth-user.logged-in').waitFor();
  return page;
}

async function openSignIns(page) {
  await page.click('#btn-auth-user');
  await page.click('#popover-btn-sign-ins');
  await page.locator('#sign-ins-modal.active').waitFor();
  await page.locator('#sign-ins-list .sign-in-row').first().waitFor();
}

// Each row: the device's name, its times, whether it is marked as this one.
function rows(page) {
  return page.$$eval('#sign-ins-list .sign-in-row', (list) =>
    list.map((r) => ({
      name: r.querySelector('.sign-in-label').textContent,
      times: r.querySelector('.sign-in-times').textContent,
      current: r.classList.contains('sign-in-current') && r.querySelector('.sign-in-badge')?.textContent === 'Denne enheten',
    })));
}

const storedToken = (page) => page.evaluate(() => localStorage.getItem('skarvo_auth_token'));

test('one profile signs the other out; the other is refused at its next call and shows signed out', async () => {
  const account = await registerUser(server.origin);
  const here = await signedInProfile(LINUX_CHROME, account);
  const there = await signedInProfile(WINDOWS_CHROME, account);
  const thereToken = await storedToken(there);

  await openSignIns(here);
  const listed = await rows(here);
  // The sign-in made by registering (no browser) is listed too.
  const byName = Object.fromEntries(listed.map((r) => [r.name, r]));
  assert.equal(byName['Chrome på Linux']?.current, true, JSON.stringify(listed));
  assert.equal(byName['Chrome på Windows']?.current, false, JSON.stringify(listed));
  assert.match(byName['Chrome på Windows'].times, /^Logget inn \d{1,2}\. \S+ \d{4}.* · utløper /);
  assert.equal(listed.filter((r) => r.current).length, 1);

  await here.locator('.sign-in-row', { hasText: 'Chrome på Windows' }).getByRole('button', { name: 'Logg ut' }).click();
  await here.locator('.sign-in-row', { hasText: 'Chrome på Windows' }).waitFor({ state: 'detached' });
  assert.equal((await api(server.origin, 'GET', '/api/auth/me', { token: thereToken })).status, 401);
  assert.ok(await storedToken(here), 'this profile stays signed in');

  // The other profile's next call (its device list) is refused, and it says so.
  await there.click('#nav-devices');
  await there.locator('#auth-user-label', { hasText: 'Logg inn' }).waitFor();
  assert.equal(await storedToken(there), null);
  assert.ok(await there.locator('#devices-auth-cta').isVisible(), 'the devices view asks to sign in');
  await there.locator('#toast-container .toast', { hasText: 'Du er logget ut: påloggingen ble avsluttet' }).waitFor();
  assert.deepEqual([...here.pageErrors, ...there.pageErrors], []);
  await here.context().close();
  await there.context().close();
});

test('"Logg ut alle andre enheter" ends every other sign-in, and "Logg ut" on this one signs out here', async () => {
  const account = await registerUser(server.origin);
  const here = await signedInProfile(LINUX_CHROME, account);
  const there = await signedInProfile(WINDOWS_CHROME, account);
  const others = [account.token, await storedToken(there)];

  await openSignIns(here);
  assert.equal((await rows(here)).length, 3);
  await here.click('#btn-sign-out-others');
  await waitFor(async () => (await rows(here)).length === 1, { what: 'only this sign-in listed' });
  assert.equal((await rows(here))[0].current, true);
  assert.equal(await here.locator('#btn-sign-out-others').isDisabled(), true);
  assert.equal(await here.textContent('#sign-ins-summary'), 'Kontoen er bare logget inn her.');
  for (const token of others) assert.equal((await api(server.origin, 'GET', '/api/auth/me', { token })).status, 401);

  const hereToken = await storedToken(here);
  await here.locator('.sign-in-current').getByRole('button', { name: 'Logg ut' }).click();
  await here.locator('#auth-user-label', { hasText: 'Logg inn' }).waitFor();
  assert.equal(await here.locator('#sign-ins-modal.active').count(), 0);
  await waitFor(async () => (await api(server.origin, 'GET', '/api/auth/me', { token: hereToken })).status === 401, { what: 'the server to end this sign-in' });
  assert.deepEqual(here.pageErrors, []);
  await here.context().close();
  await there.context().close();
});
