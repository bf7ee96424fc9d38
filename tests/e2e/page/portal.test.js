// The browser portal: when it shows, how it is skipped and remembered, and how it comes back.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, settle } from './fixture.js';

const env = usePage();

const portalShown = (page) => page.locator('#gateway-portal').isVisible();
const bypassStored = (page) => page.evaluate(() => localStorage.getItem('skarvo_bypass_gateway'));

describe('portal', () => {
  test('the address decides the first state and stores nothing', async () => {
    const cases = [
      { path: '/', shown: true },
      { path: '/?mode=web', shown: false },
      { path: '/?lang=nb&mode=web', shown: false },
      { path: '/?direct=1', shown: false },
      { path: '/#app', shown: false },
      { path: '/?mode=Web', shown: true },
      { path: '/#apple', shown: true },
      { path: '/?direct=true', shown: true },
    ];
    for (const c of cases) {
      const page = await env.open(c.path);
      assert.equal(await portalShown(page), c.shown, c.path);
      assert.equal(await bypassStored(page), null, `${c.path} stores nothing`);
      assert.deepEqual(page.pageErrors, [], c.path);
      await page.context().close();
    }
  });

  test('opening the web client without the remember box hides the portal for this load only', async () => {
    for (const button of ['#btn-portal-launch-web', '#btn-portal-skip-top']) {
      const page = await env.open('/');
      await page.click(button);
      assert.equal(await portalShown(page), false, button);
      assert.equal(await page.locator('#view-desk').isVisible(), true);
      await page.reload();
      assert.equal(await portalShown(page), true, `${button}: a reload shows the portal again`);
      await page.context().close();
    }
  });

  test('the remember box makes later visits of the origin skip the portal, and unticking does not undo it', async () => {
    const page = await env.open('/');
    await page.check('#chk-remember-portal-choice');
    await page.click('#btn-portal-launch-web');
    assert.equal(await bypassStored(page), 'true');

    const second = await page.context().newPage();
    await second.goto(env.url('/'));
    assert.equal(await portalShown(second), false, 'another tab of the origin skips it');

    await page.click('#btn-header-download');
    await page.uncheck('#chk-remember-portal-choice');
    await page.click('#btn-portal-skip-top');
    await second.reload();
    assert.equal(await portalShown(second), false, 'the remembered choice stays');
    await page.context().close();
  });

  test('"Last ned app" and the downloads entry bring the portal back; "Tilbake til app" returns', async () => {
    const page = await env.open('/?mode=web');
    for (const opener of ['#btn-header-download', '#nav-downloads']) {
      await page.click(opener);
      assert.equal(await portalShown(page), true, opener);
      assert.equal((await page.locator('#btn-portal-skip-top').innerText()).trim(), 'Tilbake til app');
      await page.click('#btn-portal-skip-top');
      assert.equal(await portalShown(page), false, `${opener}: back in the web client`);
    }
    assert.equal(await bypassStored(page), null);
    await page.context().close();
  });

  test('the suggested download follows the visitor\'s system', async () => {
    const cases = [
      { ua: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120', platform: 'Win32',
        label: 'Last ned for Windows', meta: '64-bit .exe · v1.0.0 (26 MB)', href: '/downloads/Vandrel-Fjernhjelp-Windows.exe', download: true },
      { ua: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) Chrome/120', platform: 'MacIntel',
        label: /^Last ned for macOS \((Apple Silicon|Intel)\)$/, meta: /\.dmg · v1\.0\.0/, href: /^\/downloads\/Vandrel-Fjernhjelp-macOS-(AppleSilicon|Intel)\.dmg$/, download: true },
      { ua: 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120', platform: 'Linux x86_64',
        label: 'Last ned for Linux', meta: '64-bit .deb · v1.0.0', href: '/downloads/skarvo_1.0.0_amd64.deb', download: true },
      { ua: 'Mozilla/5.0 (X11; Linux aarch64) Chrome/120', platform: 'Linux aarch64',
        label: 'Last ned for Linux', meta: 'Web-klient / Kildekode · v1.0.0', href: '#linux', download: false },
    ];
    for (const c of cases) {
      const context = await env.browser.newContext({ userAgent: c.ua });
      await context.addInitScript((p) => Object.defineProperty(Navigator.prototype, 'platform', { get: () => p }), c.platform);
      const page = await env.open('/', { context });
      const got = await page.evaluate(() => {
        const link = document.getElementById('btn-portal-smart-dl');
        return {
          label: document.getElementById('btn-portal-dl-label').textContent,
          meta: document.getElementById('btn-portal-dl-meta').textContent,
          href: link.getAttribute('href'),
          download: link.hasAttribute('download'),
        };
      });
      for (const key of ['label', 'meta', 'href']) {
        if (c[key] instanceof RegExp) assert.match(got[key], c[key], `${c.platform} ${key}`);
        else assert.equal(got[key], c[key], `${c.platform} ${key}`);
      }
      assert.equal(got.download, c.download, c.platform);
      await context.close();
    }
  });

  test('Linux without a package for it: the suggested button and the chip only explain', async () => {
    const context = await env.browser.newContext({ userAgent: 'Mozilla/5.0 (X11; Linux aarch64)', acceptDownloads: true });
    await context.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'Linux aarch64' }));
    const page = await env.open('/', { context });
    const dialogs = [];
    page.on('dialog', async (d) => {
      dialogs.push(d.message());
      await d.accept();
    });
    let downloads = 0;
    page.on('download', () => downloads++);
    await page.click('#btn-portal-smart-dl');
    await page.click('#chip-linux');
    await settle(page);
    assert.deepEqual(dialogs, [
      'Skarvo for Linux: Web-klienten støttes i alle moderne Linux-nettlesere. Du kan også kompilere desktop-binæren fra Skarvo GitHub-repoet.',
      'Skarvo for Linux: Web-klienten støttes i alle moderne Linux-nettlesere med full WebRTC.',
    ]);
    assert.equal(downloads, 0);
    assert.equal(new URL(page.url()).hash, '', 'the page did not navigate to #linux');
    assert.equal(await portalShown(page), true);
    await context.close();
  });

  test('the chips link to the installers on the page\'s own server', async () => {
    const context = await env.browser.newContext({ javaScriptEnabled: false });
    const page = await env.open('/', { context });
    const chips = await page.evaluate(() =>
      ['chip-win', 'chip-mac-arm', 'chip-mac-intel'].map((id) => {
        const a = document.getElementById(id);
        return `${a.getAttribute('href')}|${a.hasAttribute('download')}|${a.textContent.trim()}|${a.title}`;
      }));
    assert.deepEqual(chips, [
      '/downloads/Vandrel-Fjernhjelp-Windows.exe|true|Windows (.exe · 26 MB)|Last ned Windows 64-bit installasjon (26 MB)',
      '/downloads/Vandrel-Fjernhjelp-macOS-AppleSilicon.dmg|true|Mac Apple Silicon (.dmg · 4,5 MB)|Last ned for Mac med Apple Silicon M1/M2/M3/M4 (4,5 MB)',
      '/downloads/Vandrel-Fjernhjelp-macOS-Intel.dmg|true|Mac Intel (.dmg · 37 MB)|Last ned for Mac med Intel prosessor (37 MB)',
    ]);
    await context.close();
  });
});

describe('desktop shell marker in a browser', () => {
  test('app=desktop in the address hides the portal and the download entries from the first frame, whatever a script does', async () => {
    const page = await env.open('/index.html?app=desktop', {
      init: (p) =>
        p.addInitScript(() => {
          // Record the root's class at the moment the body starts, before any of it is drawn.
          new MutationObserver((_, obs) => {
            if (document.body) {
              window.__markedBeforeBody = document.documentElement.classList.contains('is-desktop-app');
              obs.disconnect();
            }
          }).observe(document, { childList: true, subtree: true });
        }),
    });
    assert.equal(await page.evaluate(() => window.__markedBeforeBody), true);
    const hidden = async () => ({
      portal: await page.locator('#gateway-portal').isVisible(),
      header: await page.locator('#btn-header-download').isVisible(),
      nav: await page.locator('#nav-downloads').isVisible(),
    });
    assert.deepEqual(await hidden(), { portal: false, header: false, nav: false });
    await page.evaluate(() => {
      for (const id of ['gateway-portal', 'btn-header-download', 'nav-downloads']) {
        const el = document.getElementById(id);
        el.classList.remove('portal-hidden');
        el.style.display = 'flex';
      }
    });
    assert.deepEqual(await hidden(), { portal: false, header: false, nav: false });
    await page.context().close();
  });
});
