// The portal against a server whose downloads folder holds only the Debian package, as the server
// package ships: each kind of visitor is offered what is there and nothing that would 404.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer } from '../support/server.js';
import { launchChromium } from '../support/chromium.js';

const MB = 1048576;
const deb = (version) => `skarvo_${version}_amd64.deb`;

const VISITORS = {
  linux: { userAgent: 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120', platform: 'Linux x86_64' },
  windows: { userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120', platform: 'Win32' },
  iphone: {
    userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148 Safari/604.1',
    platform: 'iPhone', viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true,
  },
};

let work;
let downloads;
let manifestFile;
let server;
let browser;

function publish(version, bytes) {
  writeFileSync(path.join(downloads, deb(version)), Buffer.alloc(bytes, 1));
  writeFileSync(manifestFile, JSON.stringify({ version, platforms: { 'linux-amd64': { url: `/downloads/${deb(version)}` } } }));
  // The server re-reads the manifest when its time changes; make sure it does within the second.
  const later = new Date(Date.now() + 2000);
  utimesSync(manifestFile, later, later);
}

before(async () => {
  work = mkdtempSync(path.join(os.tmpdir(), 'skarvo-portal-'));
  downloads = path.join(work, 'downloads');
  mkdirSync(downloads);
  manifestFile = path.join(work, 'latest.json');
  publish('1.0.0', Math.round(2.5 * MB));
  server = await startServer({ args: ['--manifest', manifestFile, '--downloads-dir', downloads] });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function portalFor(who) {
  const { platform, ...options } = VISITORS[who];
  const context = await browser.newContext({ acceptDownloads: true, ...options });
  await context.addInitScript((p) => Object.defineProperty(Navigator.prototype, 'platform', { get: () => p }), platform);
  const page = await context.newPage();
  page.pageErrors = [];
  page.on('pageerror', (err) => page.pageErrors.push(err));
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => document.getElementById('btn-portal-dl-meta').textContent !== 'Ser etter nedlastinger…');
  return page;
}

// What the visitor sees: the suggested button and every visible chip.
function offer(page) {
  return page.evaluate(() => {
    const link = document.getElementById('btn-portal-smart-dl');
    const visible = (el) => el.checkVisibility();
    return {
      label: document.getElementById('btn-portal-dl-label').textContent,
      meta: document.getElementById('btn-portal-dl-meta').textContent,
      href: link.getAttribute('href'),
      download: link.hasAttribute('download'),
      chips: [...document.querySelectorAll('.portal-chip')].filter(visible)
        .map((c) => `${c.id}|${c.getAttribute('href')}|${c.textContent.trim()}|${c.title}`),
    };
  });
}

const LINUX_CHIP = `chip-linux|/downloads/${deb('1.0.0')}|Linux (.deb · 2,5 MB)|Last ned Debian-pakke for Linux 64-bit (2,5 MB)`;

describe('portal with only the Debian package', () => {
  test('each kind of visitor is offered what exists', async () => {
    const cases = [
      { who: 'linux', want: { label: 'Last ned for Linux', meta: '64-bit .deb · v1.0.0 (2,5 MB)', href: `/downloads/${deb('1.0.0')}`, download: true, chips: [LINUX_CHIP] } },
      { who: 'windows', want: { label: 'Start Web-klient', meta: 'Ingen skrivebordsapp for Windows på denne serveren', href: '?mode=web', download: false, chips: [LINUX_CHIP] } },
      { who: 'iphone', want: { label: 'Start Web-klient', meta: 'Skrivebordsappen er for datamaskiner', href: '?mode=web', download: false, chips: [LINUX_CHIP] } },
    ];
    for (const c of cases) {
      const page = await portalFor(c.who);
      assert.deepEqual(await offer(page), c.want, c.who);
      assert.deepEqual(page.pageErrors, [], c.who);
      await page.context().close();
    }
  });

  test('the Linux button downloads the package; elsewhere the button opens the web client', async () => {
    const linux = await portalFor('linux');
    const [download] = await Promise.all([linux.waitForEvent('download'), linux.click('#btn-portal-smart-dl')]);
    assert.equal(download.suggestedFilename(), deb('1.0.0'));
    await linux.context().close();

    for (const who of ['windows', 'iphone']) {
      const page = await portalFor(who);
      let downloads = 0;
      page.on('download', () => downloads++);
      if (who === 'iphone') await page.tap('#btn-portal-smart-dl');
      else await page.click('#btn-portal-smart-dl');
      await page.waitForFunction(() => document.getElementById('gateway-portal').classList.contains('portal-hidden'));
      assert.equal(await page.locator('#view-desk').isVisible(), true, who);
      assert.equal(downloads, 0, who);
      await page.context().close();
    }
  });

  test('after publishing a newer version the Linux button and chip follow it, and every link answers', async () => {
    publish('1.1.0', 3 * MB);
    const page = await portalFor('linux');
    const got = await offer(page);
    assert.equal(got.href, `/downloads/${deb('1.1.0')}`);
    assert.equal(got.meta, '64-bit .deb · v1.1.0 (3,0 MB)');
    assert.deepEqual(got.chips.map((c) => c.split('|')[1]), [`/downloads/${deb('1.1.0')}`]);
    const links = await page.evaluate(() =>
      [...document.querySelectorAll('#gateway-portal a[download]')].filter((a) => a.checkVisibility()).map((a) => a.getAttribute('href')));
    for (const href of links) {
      const res = await fetch(`${server.origin}${href}`, { method: 'HEAD' });
      assert.equal(res.status, 200, href);
    }
    await page.context().close();
  });
});
