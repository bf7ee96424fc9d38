// Files between a browser peer and the real desktop app: the app writes what it receives straight
// into the user's download folder under a cleaned name that never overwrites, and says where.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startStaticServer, launchBrowser, openPeer } from './harness.js';
import { startServer } from '../support/server.js';
import { sourceDir } from '../support/paths.js';
import { launchDesktopApp, makeAppHome } from '../support/desktop-app.js';
import { startXvfb } from '../support/xvfb.js';
import { makeContent } from './fixture/content.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const PERMANENT = 'fast passord 2';
const CHUNK = 65536;

let xvfb;
let server;
let statics;
let browser;
let app;
let appHome;
let downloads;
let peer;

const js = (strings, ...values) => strings.reduce((acc, s, i) => acc + s + (i < values.length ? JSON.stringify(values[i]) : ''), '');

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function listing() {
  return (await fs.readdir(downloads).catch(() => [])).sort();
}

function send(size, name, seed) {
  return peer.page.evaluate(([s, n, sd]) => window.peer.sendFile(s, n, sd), [size, name, seed]);
}

before(async () => {
  xvfb = await startXvfb();
  statics = await startStaticServer({ '/page/': path.join(sourceDir, 'page'), '/fixture/': path.join(here, 'fixture') });
  server = await startServer({ args: ['--allowed-origin', statics.origin] });
  appHome = await makeAppHome();
  // The download folder comes from the XDG user dirs and does not exist yet.
  downloads = path.join(appHome.home, 'Nedlastinger');
  await fs.mkdir(appHome.env.XDG_CONFIG_HOME, { recursive: true });
  await fs.writeFile(path.join(appHome.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Nedlastinger"\n');
  app = await launchDesktopApp({ display: xvfb.display, env: { SKARVO_SIGNALING_URL: server.wsUrl }, home: appHome });
  await app.waitFor('document.getElementById("status-text").textContent === "Sikker tilkobling (DTLS-SRTP AES-256)"');
  // Unattended sessions grant files, and received files land without a click.
  const hostId = await app.evaluate(js`(() => {
    document.getElementById('toggle-unattended').click();
    document.getElementById('unattended-pass-input').value = ${PERMANENT};
    document.getElementById('btn-save-unattended').click();
    document.getElementById('unattended-right-files').click();
    document.getElementById('setting-auto-files').click();
    return document.getElementById('local-desk-id').textContent;
  })()`);

  browser = await launchBrowser();
  peer = await openPeer(browser, `${statics.origin}/fixture/peer.html`, 'browser');
  await peer.page.evaluate((url) => window.peer.start({ signalingUrl: url, password: 'zzz999' }), server.wsUrl);
  await peer.page.waitForFunction(() => window.peer.log.registered.length > 0, null, { timeout: 30000 });
  assert.equal(await peer.page.evaluate(([id, pw]) => window.peer.dial(id, pw), [hostId, PERMANENT]), null);
  await peer.page.waitForFunction(() => window.peer.log.started.length === 1 && window.peer.channelsOpen(), null, { timeout: 60000 });
  await peer.page.waitForFunction(() => window.peer.rtc.files.partnerBinary, null, { timeout: 30000 });
});

after(async () => {
  await browser?.close().catch(() => {});
  await app?.stop();
  await statics?.close();
  await server?.close();
  await xvfb?.stop();
  if (appHome) await fs.rm(appHome.home, { recursive: true, force: true });
});

test('received files land byte-exact under cleaned names, never overwriting', { timeout: 900000 }, async () => {
  const cases = [
    { name: 'tom.txt', size: 0, saved: 'tom.txt' },
    { name: 'en.bin', size: 1, saved: 'en.bin' },
    { name: 'blokk-1.bin', size: CHUNK - 1, saved: 'blokk-1.bin' },
    { name: 'blokk+1.bin', size: CHUNK + 1, saved: 'blokk+1.bin' },
    { name: '../../x', size: 10, saved: 'x' },
    { name: 'a/b', size: 11, saved: 'a_b' },
    { name: '.bashrc', size: 12, saved: 'bashrc' },
    { name: 'CON', size: 13, saved: '_CON' },
    { name: 'n'.repeat(300) + '.txt', size: 14, saved: 'n'.repeat(196) + '.txt' },
    { name: 'kon\u0001troll\u001f.txt', size: 15, saved: 'kon_troll_.txt' },
    { name: 'x', size: 16, saved: 'x (1)' },
    { name: 'stor.bin', size: 100 * 1024 * 1024, saved: 'stor.bin' },
  ].map((c, i) => ({ ...c, seed: 100 + i }));

  for (const c of cases) {
    if (process.env.DEBUG_FILES) console.log(new Date().toISOString(), c.saved, await listing());
    // sendFile settles once the app has confirmed the file complete on disk.
    const result = await send(c.size, c.name, c.seed);
    assert.equal(result.error, undefined, `${c.name}: ${result.error}`);
    const bytes = await fs.readFile(path.join(downloads, c.saved));
    assert.equal(bytes.length, c.size, c.saved);
    assert.equal(sha256(bytes), sha256(makeContent(c.size, c.seed)), c.saved);
  }
  assert.deepEqual(await listing(), cases.map((c) => c.saved).sort(), 'no part files, nothing else');

  // The app's card says where the file went.
  const where = await app.waitFor(js`[...document.querySelectorAll('.file-saved-path')].map((e) => e.textContent).find((t) => t.endsWith('/stor.bin'))`);
  assert.equal(where, `Lagret i ${path.join(downloads, 'stor.bin')}`);
});

test('a download folder that cannot be written fails on both sides, says why and keeps nothing', { timeout: 120000 }, async () => {
  const before = await listing();
  // A plain file where the folder should be: the part file cannot be created.
  await fs.rename(downloads, `${downloads}.flyttet`);
  await fs.writeFile(downloads, 'ikke en mappe');
  try {
    const result = await send(5000, 'feiler.bin', 5);
    assert.match(result.error ?? '', /^Mottakeren kunne ikke ta imot filen: Filen kunne ikke lagres: .*Nedlastinger/);
    const toast = await app.waitFor('[...document.querySelectorAll(".toast")].map((t) => t.textContent).find((t) => t.includes("feiler.bin: "))');
    assert.match(toast, /Filen kunne ikke lagres: .*Nedlastinger/);
  } finally {
    await fs.rm(downloads);
    await fs.rename(`${downloads}.flyttet`, downloads);
  }
  assert.deepEqual(await listing(), before);
});

test('a transfer cut by a hang-up leaves no file in the download folder', { timeout: 120000 }, async () => {
  const before = await listing();
  await peer.page.evaluate(() => window.peer.hangUpAfterSending(8 * 1024 * 1024));
  const result = await send(64 * 1024 * 1024, 'avbrutt.bin', 6);
  assert.equal(result.error, 'Datakanalen ble lukket under filoverføringen.');
  await app.waitFor('[...document.querySelectorAll(".file-card.failed")].some((c) => c.textContent.includes("avbrutt.bin"))');
  for (let i = 0; i < 50 && (await listing()).length !== before.length; i++) await sleep(100);
  assert.deepEqual(await listing(), before);
});
