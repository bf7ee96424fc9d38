// One click on a saved machine connects unattended to the desktop app with its stored password.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { launchDesktopApp, desktopAppBinary } from '../support/desktop-app.js';
import { launchChromium } from '../support/chromium.js';
import { startXvfb, openClient, stopAll } from '../session/lib/processes.js';
import { startServer } from '../support/server.js';
import { READY_TEXT, waitForPicture, waitForToast } from '../session/lib/session-flow.js';
import { api, registerUser } from './server.js';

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

test('connect unattended to a desktop host from the device list', { skip: !hasApp && 'the desktop app is not built' }, async () => {
  await app.waitFor(`document.getElementById("status-text").textContent === ${JSON.stringify(READY_TEXT)}`);
  await app.evaluate(`(() => {
    document.getElementById('toggle-unattended').click();
    document.getElementById('unattended-pass-input').value = ${JSON.stringify(PERMANENT)};
    document.getElementById('btn-save-unattended').click();
  })()`);
  const hostId = await app.waitFor('/^\\d{3} \\d{3} \\d{3}$/.test(document.getElementById("local-desk-id").textContent) && document.getElementById("local-desk-id").textContent');

  const { token } = await registerUser(server.origin, { name: 'Operatør' });
  const saved = await api(server.origin, 'POST', '/api/devices', {
    token, body: { deviceId: hostId, alias: 'Vertsmaskin', platform: 'Linux', permanentPassword: PERMANENT },
  });
  assert.equal(saved.status, 201);
  const { id } = saved.body.device;

  const operator = await openClient(browser, server);
  await operator.evaluate((t) => localStorage.setItem('skarvo_auth_token', t), token);
  await operator.reload();
  await operator.locator('#auth-user-label', { hasText: 'Operatør' }).waitFor();
  await operator.click('#nav-devices');
  const card = operator.locator('.device-card', { hasText: hostId });
  await card.waitFor();
  assert.equal(await card.locator('.device-status').textContent(), 'Online');

  await operator.click(`#btn-dial-dev-${id}`);
  await waitForToast(operator, 'Kobler uovervåket til Vertsmaskin...');
  await waitForPicture(operator);
  assert.equal(await app.evaluate('document.getElementById("incoming-modal").classList.contains("active")'), false,
    'no consent was asked');
  assert.deepEqual(await operator.evaluate(() => JSON.parse(localStorage.getItem('skarvo_recent'))), [hostId]);
  await operator.context().close();
});
