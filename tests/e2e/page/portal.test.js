// The browser portal: when it shows, how it is skipped and remembered, and how it comes back.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './fixture.js';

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

  test('a server with no downloads offers none: no chip, and the suggested button opens the web client', async () => {
    const page = await env.open('/');
    await page.waitForFunction(() => document.getElementById('btn-portal-dl-label').textContent === 'Start Web-klient');
    for (const id of ['#chip-win', '#chip-mac-arm', '#chip-mac-intel', '#chip-linux', '#portal-other-platforms']) {
      assert.equal(await page.locator(id).isVisible(), false, id);
    }
    await page.click('#btn-portal-smart-dl');
    assert.equal(await portalShown(page), false);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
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
