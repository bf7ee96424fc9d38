// Files between a browser operator and the desktop app: the app writes what it receives straight
// into the user's download folder under a cleaned name that never overwrites, and says where.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs/promises';
import path from 'node:path';
import { launchDesktopApp, makeAppHome } from '../support/desktop-app.js';
import { startXvfb, startServer, launchBrowser, openClient, collectDialogs, stopAll, waitFor } from './lib/processes.js';
import { credentials, dial, waitForPicture, waitIdle } from './lib/session-flow.js';

const PERMANENT = 'fast passord 2';
const CHUNK = 65536;

let hostDisplay;
let operatorDisplay;
let server;
let app;
let appHome;
let downloads;
let browser;
let operator;

const js = (strings, ...values) => strings.reduce((acc, s, i) => acc + s + (i < values.length ? JSON.stringify(values[i]) : ''), '');

// The same bytes on both sides from a seed: a page builds them, node hashes what is on disk.
const CONTENT_SOURCE = `(size, seed) => {
  const bytes = new Uint8Array(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; i++) { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; bytes[i] = x & 0xff; }
  return bytes;
}`;
const makeContent = eval(CONTENT_SOURCE);
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Drops files built in the page onto its drop zone, as a user drags several files at once.
function dropScript(files) {
  return `(() => {
    const make = ${CONTENT_SOURCE};
    const dt = new DataTransfer();
    for (const f of ${JSON.stringify(files)}) dt.items.add(new File([make(f.size, f.seed)], f.name));
    document.getElementById('file-dropzone').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    return dt.files.length;
  })()`;
}

async function fileOnDisk(name) {
  return waitFor(async () => {
    try {
      return await fs.readFile(path.join(downloads, name));
    } catch {
      return null;
    }
  }, { what: `${name} in the download folder`, timeout: 240000, interval: 250 });
}

async function listing() {
  return (await fs.readdir(downloads).catch(() => [])).sort();
}

describe('files and the desktop app', () => {
  before(async () => {
    hostDisplay = await startXvfb();
    operatorDisplay = await startXvfb();
    server = await startServer();
    appHome = await makeAppHome();
    // The download folder comes from the XDG user dirs and does not exist yet.
    downloads = path.join(appHome.home, 'Nedlastinger');
    await fs.mkdir(appHome.env.XDG_CONFIG_HOME, { recursive: true });
    await fs.writeFile(path.join(appHome.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Nedlastinger"\n');
    app = await launchDesktopApp({ display: hostDisplay.display, env: { SKARVO_SIGNALING_URL: server.wsUrl }, home: appHome });
    await app.waitFor('document.getElementById("status-text").textContent === "Sikker tilkobling (DTLS-SRTP AES-256)"');
    await app.evaluate(js`(() => {
      document.getElementById('toggle-unattended').click();
      document.getElementById('unattended-pass-input').value = ${PERMANENT};
      document.getElementById('btn-save-unattended').click();
    })()`);

    browser = await launchBrowser(operatorDisplay.display);
    operator = await openClient(browser, server);
    collectDialogs(operator);
    const hostId = await app.waitFor('/^\\d{3} \\d{3} \\d{3}$/.test(document.getElementById("local-desk-id").textContent) && document.getElementById("local-desk-id").textContent');
    await credentials(operator);
    await dial(operator, hostId, PERMANENT);
    await waitForPicture(operator);
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await app?.stop();
    await server?.stop();
    await stopAll();
    await hostDisplay?.stop();
    await operatorDisplay?.stop();
    if (appHome) await fs.rm(appHome.home, { recursive: true, force: true });
  });

  test('received files land byte-exact under cleaned names, never overwriting', { timeout: 400000 }, async () => {
    const long = 'n'.repeat(300) + '.txt';
    const cases = [
      { name: 'tom.txt', size: 0, saved: 'tom.txt' },
      { name: 'en.bin', size: 1, saved: 'en.bin' },
      { name: 'blokk-1.bin', size: CHUNK - 1, saved: 'blokk-1.bin' },
      { name: 'blokk+1.bin', size: CHUNK + 1, saved: 'blokk+1.bin' },
      { name: '../../x', size: 10, saved: 'x' },
      { name: 'a/b', size: 11, saved: 'a_b' },
      { name: '.bashrc', size: 12, saved: 'bashrc' },
      { name: 'CON', size: 13, saved: '_CON' },
      { name: long, size: 14, saved: 'n'.repeat(196) + '.txt' },
      { name: 'kon\u0001troll\u001f.txt', size: 15, saved: 'kon_troll_.txt' },
      { name: 'x', size: 16, saved: 'x (1)' },
      { name: 'stor.bin', size: 100 * 1024 * 1024, saved: 'stor.bin' },
    ].map((c, i) => ({ ...c, seed: 100 + i }));

    await operator.click('#btn-toggle-files');
    assert.equal(await operator.evaluate(dropScript(cases.map(({ name, size, seed }) => ({ name, size, seed })))), cases.length);
    for (const c of cases) {
      const bytes = await fileOnDisk(c.saved);
      assert.equal(bytes.length, c.size, c.saved);
      assert.equal(sha256(bytes), sha256(makeContent(c.size, c.seed)), c.saved);
    }
    await waitFor(async () => (await listing()).length === cases.length, { what: 'no part files left' });
    assert.deepEqual(await listing(), cases.map((c) => c.saved).sort());

    // The app's card says where the file went.
    const where = await app.waitFor(js`[...document.querySelectorAll('.file-saved-path')].map((e) => e.textContent).find((t) => t.endsWith('/stor.bin'))`);
    assert.equal(where, `Lagret i ${path.join(downloads, 'stor.bin')}`);
    assert.deepEqual(operator.dialogs, []);
  });

  test('the app sends a file the operator receives byte-exact', { timeout: 120000 }, async () => {
    const size = 3 * CHUNK + 7;
    await app.evaluate(dropScript([{ name: 'fra-appen.bin', size, seed: 77 }]));
    const link = await operator.waitForSelector('.btn-download-file[download="fra-appen.bin"]', { timeout: 60000 });
    const hash = await link.evaluate(async (a) => {
      const buffer = await (await fetch(a.href)).arrayBuffer();
      const digest = await crypto.subtle.digest('SHA-256', buffer);
      return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
    });
    assert.equal(hash, sha256(makeContent(size, 77)));
  });

  test('a download folder that cannot be written fails visibly on both sides and keeps nothing', { timeout: 120000 }, async () => {
    const before = await listing();
    // A plain file where the folder should be: every write fails.
    await fs.rename(downloads, `${downloads}.flyttet`);
    await fs.writeFile(downloads, 'ikke en mappe');
    try {
      await operator.evaluate(dropScript([{ name: 'feiler.bin', size: 5000, seed: 5 }]));
      const toast = await app.waitFor('[...document.querySelectorAll(".toast")].map((t) => t.textContent).find((t) => t.includes("feiler.bin"))');
      assert.match(toast, /Filen kunne ikke lagres: .*Nedlastinger/);
      await operator.waitForFunction(() => [...document.querySelectorAll('.file-card.failed')].some((c) => c.textContent.includes('feiler.bin')));
      assert.match(operator.dialogs.at(-1) ?? '', /^Feil ved filoverføring: |Partneren/);
    } finally {
      await fs.rm(downloads);
      await fs.rename(`${downloads}.flyttet`, downloads);
    }
    assert.deepEqual(await listing(), before);
    await operator.click('#btn-disconnect');
    await waitIdle(operator);
  });
});
