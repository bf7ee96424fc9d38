// Out of the box the server offers the build's own package and manifest: the portal's Linux
// button downloads the .deb, the update check finds the app up to date, and a newer manifest
// brings the banner whose button fetches the newer package.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launchChromium } from '../support/chromium.js';
import { buildDir } from '../support/paths.js';
import { startServer } from '../support/server.js';

const manifestBuilt = JSON.parse(readFileSync(path.join(buildDir, 'updates/latest.json'), 'utf8'));
const version = manifestBuilt.version;
const debName = `skarvo_${version}_amd64.deb`;
const debBytes = readFileSync(path.join(buildDir, 'packages', debName));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const LINUX = { userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120 Safari/537.36', platform: 'Linux x86_64' };

let work;
let manifestFile;
let server;
let origin;
let browser;

async function linuxPage() {
  const context = await browser.newContext({ userAgent: LINUX.userAgent, acceptDownloads: true });
  await context.addInitScript((p) => Object.defineProperty(Navigator.prototype, 'platform', { get: () => p }), LINUX.platform);
  const page = await context.newPage();
  await page.goto(`${origin}/`);
  return page;
}

describe('downloads and updates with the build\'s own manifest', () => {
  before(async () => {
    // What scripts/run.sh serves: the build's manifest and packages (copied, so the test may edit).
    work = mkdtempSync(path.join(os.tmpdir(), 'skarvo-updates-'));
    const downloads = path.join(work, 'downloads');
    mkdirSync(downloads);
    copyFileSync(path.join(buildDir, 'packages', debName), path.join(downloads, debName));
    manifestFile = path.join(work, 'latest.json');
    copyFileSync(path.join(buildDir, 'updates/latest.json'), manifestFile);
    server = await startServer({ args: ['--manifest', manifestFile, '--downloads-dir', downloads] });
    origin = server.origin;
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('the portal\'s Linux button downloads this version\'s package', async () => {
    const page = await linuxPage();
    // The offer comes from the server's listing, a moment after load.
    await page.waitForFunction(() => document.getElementById('btn-portal-dl-label').textContent === 'Last ned for Linux');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btn-portal-smart-dl')]);
    assert.equal(download.suggestedFilename(), debName);
    const saved = path.join(work, 'saved.deb');
    await download.saveAs(saved);
    assert.equal(sha256(readFileSync(saved)), sha256(debBytes));
    await page.context().close();
  });

  test('the update check says up to date, then offers a newer published package', { timeout: 60000 }, async () => {
    const page = await linuxPage();
    await page.click('#btn-portal-launch-web');
    // The silent check 3 s after start.
    await page.waitForFunction((v) => document.getElementById('updater-status-text').textContent === `Skarvo v${v} (Du har nyeste versjon)`, version, { timeout: 15000 });
    assert.equal(await page.$eval('#update-banner', (b) => getComputedStyle(b).display), 'none');

    const newer = '9.0.0';
    const newerDeb = `skarvo_${newer}_amd64.deb`;
    writeFileSync(path.join(work, 'downloads', newerDeb), 'newer package');
    writeFileSync(manifestFile, JSON.stringify({ ...manifestBuilt, version: newer, notes: 'Raskere tilkobling.',
      platforms: { 'linux-amd64': { url: `/downloads/${newerDeb}`, package: newerDeb } } }));
    const later = new Date(Date.now() + 5000);
    utimesSync(manifestFile, later, later);

    await page.evaluate(() => document.getElementById('btn-check-updates').click());
    await page.waitForFunction(() => document.getElementById('update-banner').style.display === 'flex');
    assert.equal(await page.textContent('#update-banner-title'), `Ny oppdatering klar (v${newer})`);
    assert.equal(await page.textContent('#update-banner-desc'), 'Raskere tilkobling.');

    const wanted = `${origin}/downloads/${newerDeb}`;
    const [request] = await Promise.all([
      page.context().waitForEvent('request', (r) => r.url() === wanted),
      page.click('#btn-update-now'),
    ]);
    assert.equal(request.url(), wanted);
    await page.context().close();
  });
});
