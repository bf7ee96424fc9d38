// The desktop app as host: a view-only session injects nothing on the X display until the host
// grants control, and a partner announcing thousands of files opens only a few part files.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { launchDesktopApp, makeAppHome } from '../support/desktop-app.js';
import { startXvfb, launchBrowser, collectDialogs, stopAll, waitFor, sleep, compileProbe, startPointerProbe } from '../session/lib/processes.js';
import { startServer } from '../support/server.js';
import { credentials, dial, waitForPicture, waitIdle } from '../session/lib/session-flow.js';
import { openScriptedClient, flood, receivedOfType } from './lib.js';

const SCREEN = { width: 1920, height: 1080 };
const READY = 'document.getElementById("status-text").textContent === "Sikker tilkobling (DTLS-SRTP AES-256)"';

let hostDisplay;
let operatorDisplay;
let server;
let appHome;
let downloads;
let app;
let browser;
let operator;
let pointer;

const js = (strings, ...values) => strings.reduce((acc, s, i) => acc + s + (i < values.length ? JSON.stringify(values[i]) : ''), '');
const click = (id) => app.evaluate(js`document.getElementById(${id}).click()`);

// The operator dials with the passcode the app shows; the app's user answers with `choices`.
async function consentedSession(choices) {
  await app.waitFor(READY);
  const host = await app.evaluate('({ id: document.getElementById("local-desk-id").textContent, passcode: document.getElementById("local-passcode").textContent })');
  await credentials(operator);
  await dial(operator, host.id, host.passcode);
  await app.waitFor('document.getElementById("incoming-modal").classList.contains("active")');
  for (const id of choices) await click(id);
  await click('btn-accept-incoming');
  await waitForPicture(operator);
}

async function endSession() {
  await operator.click('#btn-disconnect');
  await waitIdle(operator);
  await app.waitFor('document.getElementById("host-session-banner").style.display === "none"');
}

async function pagePointFor(hx, hy) {
  const box = await operator.$eval('#remote-video', (v) => ({ ...v.getBoundingClientRect().toJSON(), vw: v.videoWidth, vh: v.videoHeight }));
  const scale = Math.min(box.width / box.vw, box.height / box.vh);
  const left = box.x + (box.width - box.vw * scale) / 2;
  const top = box.y + (box.height - box.vh * scale) / 2;
  return { x: left + ((hx + 0.5) / SCREEN.width) * box.vw * scale, y: top + ((hy + 0.5) / SCREEN.height) * box.vh * scale };
}

async function partFiles() {
  return (await fs.readdir(downloads).catch(() => [])).filter((n) => n.endsWith('.part'));
}

describe('the desktop app hosts with the rights its user grants', () => {
  before(async () => {
    hostDisplay = await startXvfb(SCREEN);
    operatorDisplay = await startXvfb();
    server = await startServer();
    appHome = await makeAppHome();
    downloads = path.join(appHome.home, 'Nedlastinger');
    await fs.mkdir(appHome.env.XDG_CONFIG_HOME, { recursive: true });
    await fs.writeFile(path.join(appHome.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Nedlastinger"\n');
    app = await launchDesktopApp({ display: hostDisplay.display, env: { SKARVO_SIGNALING_URL: server.wsUrl }, home: appHome });
    pointer = startPointerProbe(compileProbe(), hostDisplay.display);
    browser = await launchBrowser(operatorDisplay.display);
    operator = await openScriptedClient(browser, server);
    collectDialogs(operator);
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await pointer?.stop();
    await app?.stop();
    await server?.close();
    await stopAll();
    await hostDisplay?.stop();
    await operatorDisplay?.stop();
    if (appHome) await fs.rm(appHome.home, { recursive: true, force: true });
  });

  test('view only: the operator’s mouse and keys land nowhere until the host grants control', async () => {
    await consentedSession(['incoming-mode-view']);
    await operator.waitForFunction(() => document.getElementById('session-mode-badge').textContent === 'Kun visning');

    const start = await pointer.read();
    for (const [hx, hy] of [[200, 200], [960, 540], [1700, 900]]) {
      const p = await pagePointFor(hx, hy);
      await operator.mouse.move(p.x, p.y);
      await operator.mouse.down();
      await operator.mouse.up();
    }
    await operator.keyboard.type('ingen');
    await sleep(1500); // what was sent has long arrived by now
    const still = await pointer.read();
    assert.deepEqual([still.x, still.y, still.mask], [start.x, start.y, start.mask], 'the X pointer never moved');

    await click('host-right-control');
    await operator.waitForFunction(() => document.getElementById('session-mode-badge').textContent === 'Full kontroll');
    const target = await pagePointFor(1200, 300);
    await operator.mouse.move(target.x, target.y);
    await waitFor(async () => {
      const at = await pointer.read();
      return Math.abs(at.x - 1200) <= 3 && Math.abs(at.y - 300) <= 3;
    }, { what: 'the pointer follows once control is granted' });
    await endSession();
  });

  test('thousands of announced files open a few part files at most, and the app keeps answering', async () => {
    await app.waitFor(READY);
    await click('setting-auto-files');
    assert.equal(await app.evaluate('localStorage.getItem("skarvo_files_auto_accept")'), 'true');
    await consentedSession(['incoming-right-files']);
    await operator.waitForFunction(() => document.getElementById('files-rights-note').hidden);

    const flooding = flood(operator, 9000, 'file_start');
    let most = 0;
    let done = false;
    flooding.then(() => {
      done = true;
    });
    while (!done) {
      most = Math.max(most, (await partFiles()).length);
      await sleep(20);
    }
    await waitFor(async () => (await receivedOfType(operator, 'file_cancel')).length > 0, { what: 'refusals' });
    most = Math.max(most, (await partFiles()).length);
    assert.ok(most >= 1 && most <= 4, `${most} part files open at once`);

    // The app still answers its user: the banner's button flips the drawer.
    const open = await app.evaluate('document.getElementById("session-drawer").classList.contains("active")');
    await click('btn-host-toggle-drawer');
    await app.waitFor(`document.getElementById("session-drawer").classList.contains("active") === ${!open}`);
    const cards = await app.evaluate('document.querySelectorAll("#files-list .file-card").length');
    assert.ok(cards <= 8, `${cards} file cards`);

    await endSession();
    await waitFor(async () => (await partFiles()).length === 0, { what: 'part files removed at the end' });
  });
});
