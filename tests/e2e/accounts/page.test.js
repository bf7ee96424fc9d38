// Accounts, the devices view and the update check in Chromium against the real skarvo-server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { launchChromium } from '../support/chromium.js';
import { api, makeDataDir, registerUser, removeDir, uniqueEmail } from './server.js';
import { startServer } from '../support/server.js';

let dataDir;
let server;
let browser;
let manifestFile;

async function writeManifest(manifest) {
  await writeFile(manifestFile, JSON.stringify(manifest));
}

before(async () => {
  dataDir = await makeDataDir();
  manifestFile = path.join(dataDir, 'latest.json');
  await writeManifest({ version: '1.0.0' });
  server = await startServer({ dataDir: path.join(dataDir, 'data'), args: ['--manifest', manifestFile] });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
  await removeDir(dataDir);
});

// A fresh context (fresh storage) past the portal; dialogs are answered by `answers` and recorded.
async function openPage({ token, answers = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript((stored) => {
    if (!sessionStorage.getItem('e2e-seeded')) {
      sessionStorage.setItem('e2e-seeded', '1');
      localStorage.setItem('skarvo_bypass_gateway', 'true');
      if (stored) localStorage.setItem('skarvo_auth_token', stored);
    }
  }, token ?? '');
  const page = await context.newPage();
  page.dialogs = [];
  page.pageErrors = [];
  page.on('pageerror', (err) => page.pageErrors.push(err));
  page.on('dialog', async (dialog) => {
    page.dialogs.push({ type: dialog.type(), message: dialog.message(), defaultValue: dialog.defaultValue() });
    const answer = answers[dialog.type()];
    if (answer === false) await dialog.dismiss();
    else if (typeof answer === 'string') await dialog.accept(answer);
    else if (dialog.type() === 'prompt') await dialog.accept(dialog.defaultValue());
    else await dialog.accept();
  });
  await page.goto(`${server.origin}/index.html`);
  return page;
}

const text = (page, selector) => page.locator(selector).textContent();

// The settings dialog holding the status line may be closed, so wait on the text itself.
function statusText(page, want, timeout = 5000) {
  return page.waitForFunction((t) => document.getElementById('updater-status-text')?.textContent === t, want, { timeout });
}

async function lastDialog(page, message) {
  const deadline = Date.now() + 5000;
  while (page.dialogs.at(-1)?.message !== message && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.equal(page.dialogs.at(-1)?.message, message);
}
const storedToken = (page) => page.evaluate(() => localStorage.getItem('skarvo_auth_token'));
const lastToast = (page) => page.locator('#toast-container .toast').last();

test('register, sign out, sign in, restore after reload, stored token refused', async () => {
  const page = await openPage();
  const email = uniqueEmail('side');

  await page.click('#btn-auth-user');
  assert.equal(await page.locator('#auth-modal').getAttribute('class'), 'modal-backdrop active');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'login-email');
  await page.click('#tab-auth-register');
  await page.fill('#reg-name', '  Kari Nordmann ');
  await page.fill('#reg-email', email);
  await page.fill('#reg-password', '1234567');
  let requests = 0;
  page.on('request', (r) => {
    if (r.url().includes('/api/auth/register')) requests += 1;
  });
  await page.click('#btn-submit-register');
  assert.equal(requests, 0, 'a 7-character password is stopped by the form check');
  await page.fill('#reg-password', 'Passord123');
  await page.click('#btn-submit-register');
  await page.locator('#auth-alert', { hasText: 'Passordet er blant de vanligste passordene og lett å gjette. Velg et annet.' }).waitFor();
  assert.equal(requests, 0, 'a common password is refused before it is sent');

  await page.fill('#reg-password', 'riktig-passord');
  await page.click('#btn-submit-register');
  await page.locator('#auth-user-label', { hasText: 'Kari Nordmann' }).waitFor();
  assert.equal(await lastToast(page).textContent(), 'Velkommen! Konto opprettet for Kari Nordmann');
  assert.equal(await page.locator('#auth-modal.active').count(), 0);
  assert.ok(await storedToken(page));
  assert.ok(await page.locator('#btn-auth-user.logged-in').count());

  // Popover: opens on the button, stays on a click inside, closes on a click elsewhere.
  await page.click('#btn-auth-user');
  assert.equal(await text(page, '#user-display-email'), email);
  await page.click('#user-display-name');
  assert.ok(await page.locator('#user-popover').isVisible());
  await page.click('#view-title');
  assert.equal(await page.locator('#user-popover').isVisible(), false);

  await page.click('#nav-devices');
  const signedOut = await storedToken(page);
  await page.click('#btn-auth-user');
  await page.click('#popover-btn-logout');
  assert.equal(await text(page, '#auth-user-label'), 'Logg inn');
  assert.equal(await storedToken(page), null);
  assert.equal(await page.evaluate(() => localStorage.getItem('skarvo_vault_key')), null, 'the vault key goes with the token');
  for (let i = 0; i < 50 && (await api(server.origin, 'GET', '/api/auth/me', { token: signedOut })).status === 200; i++) {
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal((await api(server.origin, 'GET', '/api/auth/me', { token: signedOut })).status, 401, 'the server ended the token too');
  assert.equal(await lastToast(page).textContent(), 'Du er logget ut');
  assert.ok(await page.locator('#view-desk').isVisible(), 'sign-out shows the desk view');

  await page.click('#btn-auth-user');
  await page.fill('#login-email', `  ${email}  `);
  await page.fill('#login-password', 'galt-passord');
  await page.click('#btn-submit-login');
  await page.locator('#auth-alert', { hasText: 'Feil e-postadresse eller passord' }).waitFor();
  assert.equal(await text(page, '#btn-submit-login'), 'Logg inn');
  assert.equal(await page.locator('#btn-submit-login').isEnabled(), true);

  await page.fill('#login-password', 'riktig-passord');
  await page.click('#btn-submit-login');
  await page.locator('#auth-user-label', { hasText: 'Kari Nordmann' }).waitFor();
  await page.locator('#toast-container .toast', { hasText: 'Logget inn som Kari Nordmann' }).waitFor();

  await page.reload();
  await page.locator('#auth-user-label', { hasText: 'Kari Nordmann' }).waitFor();
  assert.ok(await storedToken(page), 'the token survives the reload');

  await page.evaluate(() => localStorage.setItem('skarvo_auth_token', 'A'.repeat(43)));
  await page.reload();
  await page.waitForFunction(() => localStorage.getItem('skarvo_auth_token') === null);
  assert.equal(await text(page, '#auth-user-label'), 'Logg inn');
  assert.deepEqual(page.pageErrors, []);
  await page.context().close();
});

test('a success answer without token or user is shown as an error and nothing is stored', async () => {
  const page = await openPage();
  // The real server never answers like this, so this one answer is substituted.
  await page.route('**/api/auth/login', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"user":{"name":"X"}}' }));
  await page.click('#btn-auth-user');
  await page.fill('#login-email', 'x@example.no');
  await page.fill('#login-password', 'whatever-1');
  await page.click('#btn-submit-login');
  await page.locator('#auth-alert', { hasText: 'Ugyldig svar fra server' }).waitFor();
  assert.equal(await storedToken(page), null);
  assert.equal(await text(page, '#auth-user-label'), 'Logg inn');
  await page.context().close();
});

test('devices: add, claim, list with online state, connect without password, delete', async () => {
  const { token, email, password } = await registerUser(server.origin, { name: 'Ola' });
  const page = await openPage({ token, answers: {} });
  const sentToServer = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/')) sentToServer.push(r.postData() ?? '');
  });
  await page.locator('#auth-user-label', { hasText: 'Ola' }).waitFor();
  await page.click('#nav-devices');
  await page.locator('#devices-list .devices-empty').waitFor();
  assert.equal(await text(page, '#devices-count-label'), '0 enheter registrert (0 online nå)');

  // Add a machine whose name carries markup: it must show literally.
  const alias = '<img src=x onerror="window.__owned=1">Kontor & "PC"';
  await page.click('#btn-open-add-device');
  await page.locator('#add-device-id').pressSequentially('58219430');
  assert.equal(await page.inputValue('#add-device-id'), '582 194 30');
  await page.fill('#add-device-alias', alias);
  await page.click('#form-add-device button[type=submit]');
  await lastDialog(page, 'Oppgi en gyldig 9-sifret Vandrel-ID');
  assert.ok(await page.locator('#add-device-modal.active').count(), 'the dialog stays open');
  await page.fill('#add-device-id', '582194301');
  assert.equal(await page.inputValue('#add-device-id'), '582 194 301');
  await page.selectOption('#add-device-platform', 'Windows');
  await page.fill('#add-device-perm-pass', '  fast-passord ');

  // Signed in before this device kept the key to saved passwords: the password unlocks it.
  await page.click('#form-add-device button[type=submit]');
  await page.locator('#auth-modal.active').waitFor();
  assert.equal(await text(page, '#auth-alert'),
    'De lagrede faste passordene er låst på denne enheten. Logg inn på nytt med passordet ditt for å låse dem opp.');
  assert.equal(await page.inputValue('#login-email'), email);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'login-password');
  await page.fill('#login-password', password);
  await page.click('#btn-submit-login');
  await page.waitForFunction(() => !document.getElementById('auth-modal').classList.contains('active'));
  assert.ok(await page.evaluate(() => localStorage.getItem('skarvo_vault_key')));

  await page.click('#btn-open-add-device');
  await page.fill('#add-device-id', '582194301');
  await page.fill('#add-device-alias', alias);
  await page.selectOption('#add-device-platform', 'Windows');
  await page.fill('#add-device-perm-pass', '  fast-passord ');
  await page.click('#form-add-device button[type=submit]');
  await page.locator('.device-card').first().waitFor();
  assert.equal(await page.locator('#add-device-modal.active').count(), 0);
  const card = page.locator('.device-card').first();
  assert.equal(await card.locator('.device-alias').textContent(), alias);
  assert.equal(await card.locator('img').count(), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.equal(await card.locator('.device-id').textContent(), '582 194 301');
  assert.equal(await card.locator('.device-status').textContent(), 'Offline');
  assert.match(await card.locator('.device-pass').textContent(), /Fast passord lagret/);
  const signedInToken = await storedToken(page);
  const stored = (await api(server.origin, 'GET', '/api/devices', { token: signedInToken })).body.devices[0];
  assert.equal(stored.permanentPassword, '');
  assert.equal(sentToServer.some((body) => body.includes('fast-passord')), false, 'only encrypted');
  const opened = await page.evaluate(async (box) => {
    const { openPassword } = await import('/app/vault.js');
    return openPassword(localStorage.getItem('skarvo_vault_key'), box);
  }, stored.passwordBox);
  assert.equal(opened, 'fast-passord', 'the password is sent trimmed');
  const addedId = stored.id;
  assert.equal(await card.locator(`#btn-dial-dev-${addedId}`).textContent(), 'Fjernstyr (Uovervåket)');
  assert.equal(await card.locator(`#btn-dial-dev-${addedId}`).getAttribute('title'), 'Enheten er offline nå');

  // Claim this machine: the page is registered on /ws, so its entry is online.
  await page.waitForFunction(() => /\d{3} \d{3} \d{3}/.test(document.getElementById('local-desk-id').textContent));
  const localId = await text(page, '#local-desk-id');
  await page.click('#btn-claim-current-device');
  await page.locator('.device-card', { hasText: localId }).waitFor();
  const prompt = page.dialogs.find((d) => d.type === 'prompt');
  assert.equal(prompt.message, 'Oppgi navn på denne maskinen i din liste:');
  assert.equal(prompt.defaultValue, `Min Linux (${localId.slice(0, 3)})`);
  const claimed = page.locator('.device-card', { hasText: localId });
  assert.equal(await claimed.locator('.device-status').textContent(), 'Online');
  assert.equal(await claimed.locator('.device-platform').textContent(), 'Linux');
  assert.equal(await text(page, '#devices-count-label'), '2 enheter registrert (1 online nå)');

  // A machine without a stored password: the desk view with its ID filled in.
  await api(server.origin, 'POST', '/api/devices', { token, body: { deviceId: '111 222 333', alias: 'Uten passord', platform: '' } });
  await page.click('#btn-refresh-devices');
  const plain = page.locator('.device-card', { hasText: 'Uten passord' });
  await plain.waitFor();
  assert.equal(await plain.locator('.device-platform').textContent(), 'Server');
  await plain.locator('.device-connect').click();
  await lastDialog(page, 'Maskinen er markert som offline på VPS. Vil du likevel prøve å koble til?');
  assert.ok(await page.locator('#view-desk').isVisible());
  assert.equal(await page.inputValue('#remote-id-input'), '111 222 333');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'remote-pass-input');

  // Delete, after confirmation.
  await page.click('#nav-devices');
  await page.locator(`#btn-del-dev-${addedId}`).click();
  await lastDialog(page, `Vil du fjerne "${alias}" (582 194 301) fra listen din?`);
  await page.locator('.device-card', { hasText: 'Kontor' }).waitFor({ state: 'detached' });
  assert.equal(await lastToast(page).textContent(), `"${alias}" ble fjernet`);
  assert.deepEqual((await api(server.origin, 'GET', '/api/devices', { token })).body.devices.map((d) => d.alias).sort(),
    ['Uten passord', (await claimed.locator('.device-alias').textContent())].sort());
  assert.deepEqual(page.pageErrors, []);
  await page.context().close();
});

test('update check: up to date, then a newer manifest shows the banner, dismiss and check again', async () => {
  await writeManifest({ version: '1.0.0' });
  const page = await openPage();
  await statusText(page, 'Skarvo v1.0.0 (Du har nyeste versjon)', 10000);
  assert.equal(await page.locator('#update-banner').isVisible(), false);

  await writeManifest({ version: '1.2.0', notes: 'Raskere skjermdeling <b>nå</b>' });
  await page.click('#btn-open-settings');
  await page.click('#btn-check-updates');
  await page.locator('#update-banner').waitFor({ state: 'visible' });
  assert.equal(await text(page, '#update-banner-title'), 'Ny oppdatering klar (v1.2.0)');
  assert.equal(await text(page, '#update-banner-desc'), 'Raskere skjermdeling <b>nå</b>');
  assert.equal(await text(page, '#updater-status-text'), 'Ny versjon v1.2.0 er tilgjengelig!');
  assert.equal(await lastToast(page).textContent(), 'Ny versjon v1.2.0 er klar!');

  await page.click('#btn-close-settings');
  await page.click('#btn-dismiss-update');
  assert.equal(await page.locator('#update-banner').isVisible(), false);
  await page.click('#btn-open-settings');
  await page.click('#btn-check-updates');
  await page.locator('#update-banner').waitFor({ state: 'visible' });
  await page.click('#btn-close-settings');

  const [popup] = await Promise.all([page.waitForEvent('popup'), page.click('#btn-update-now')]);
  assert.match(popup.url(), new RegExp(`^${server.origin}/downloads/Vandrel-Fjernhjelp-`));
  assert.equal(await lastToast(page).textContent(), 'Laster ned nyeste installasjonspakke...');
  assert.ok(await page.locator('#update-banner').isVisible(), 'the banner stays');

  await writeManifest({ version: '1.0.0' });
  await page.click('#btn-open-settings');
  await page.click('#btn-check-updates');
  await statusText(page, 'Skarvo v1.0.0 (Du har nyeste versjon)');
  assert.equal(await lastToast(page).textContent(), 'Du har allerede den nyeste versjonen av Skarvo');
  assert.deepEqual(page.pageErrors, []);
  await page.context().close();
});

test('update check: a manifest that is not signed by the server offers nothing', async () => {
  await writeManifest({ version: '1.2.0' });
  const page = await openPage();
  // A body changed on the way keeps the server's signature, which then no longer fits.
  await page.route('**/updates/latest.json', async (route) => {
    const res = await route.fetch();
    const body = (await res.text()).replace('1.2.0', '9.9.9');
    const headers = { ...res.headers() };
    await route.fulfill({ status: res.status(), headers, body });
  });
  await page.click('#btn-open-settings');
  await page.click('#btn-check-updates');
  await statusText(page, 'Skarvo v1.0.0 (Kunne ikke nå server)');
  assert.equal(await lastToast(page).textContent(), 'Kunne ikke sjekke oppdateringer: Oppdateringsinformasjonen er ikke signert av serveren');
  assert.equal(await page.locator('#update-banner').isVisible(), false);
  await page.context().close();
});

test('a weak permanent password is not saved', async () => {
  const page = await openPage();
  await page.evaluate(() => document.getElementById('toggle-unattended').click());
  for (const [typed, toast] of [
    ['kort', 'Det faste passordet ble ikke lagret. Passordet må være minst 8 tegn.'],
    ['Sommer2025', 'Det faste passordet ble ikke lagret. Passordet er blant de vanligste passordene og lett å gjette. Velg et annet.'],
  ]) {
    await page.fill('#unattended-pass-input', typed);
    await page.click('#btn-save-unattended');
    await page.locator('#toast-container .toast', { hasText: toast }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('skarvo_permanent_password')), null, typed);
  }
  await page.fill('#unattended-pass-input', 'fire ord er nok');
  await page.click('#btn-save-unattended');
  await page.locator('#toast-container .toast', { hasText: 'Permanent passord er lagret og oppdatert!' }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('skarvo_permanent_password')), 'fire ord er nok');
  await page.context().close();
});
