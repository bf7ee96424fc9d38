// Inside the desktop app (under Xvfb) the page is the same, without the portal or download entries.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startXvfb } from '../support/xvfb.js';
import { launchDesktopApp } from '../support/desktop-app.js';
import { artifactsSubdir } from '../support/paths.js';

let x;
let app;

before(async () => {
  x = await startXvfb();
  app = await launchDesktopApp({ display: x.display });
});

after(async () => {
  await app?.stop();
  await x?.stop();
});

// Records, while the document is being parsed, how the root and the portal stood when they appeared.
const FIRST_FRAME_PROBE = `
  window.__firstFrame = {};
  new MutationObserver(() => {
    const f = window.__firstFrame;
    if (document.body && !('rootMarked' in f)) f.rootMarked = document.documentElement.classList.contains('is-desktop-app');
    const portal = document.getElementById('gateway-portal');
    if (portal && !('portalDisplay' in f)) f.portalDisplay = getComputedStyle(portal).display;
    const nav = document.getElementById('nav-downloads');
    if (nav && !('navDisplay' in f)) f.navDisplay = getComputedStyle(nav).display;
  }).observe(document, { childList: true, subtree: true });
`;

test('no portal, no download button and no downloads entry, from the first frame on', async () => {
  await app.client.Page.addScriptToEvaluateOnNewDocument({ source: FIRST_FRAME_PROBE });
  await app.evaluate('location.reload(), true');
  await app.waitFor('document.readyState === "complete" && window.__firstFrame && "navDisplay" in window.__firstFrame');
  const first = await app.evaluate('window.__firstFrame');
  assert.deepEqual(first, { rootMarked: true, portalDisplay: 'none', navDisplay: 'none' });

  const state = () =>
    app.evaluate(`(() => {
      const display = (id) => getComputedStyle(document.getElementById(id)).display;
      return {
        url: location.protocol + '//' + location.host + location.pathname + location.search,
        portal: display('gateway-portal'),
        portalHidden: document.getElementById('gateway-portal').classList.contains('portal-hidden'),
        header: display('btn-header-download'),
        nav: display('nav-downloads'),
        desk: display('view-desk'),
      };
    })()`);
  assert.deepEqual(await state(), {
    url: 'skarvo://app/index.html?app=desktop',
    portal: 'none',
    portalHidden: true,
    header: 'none',
    nav: 'none',
    desk: 'flex',
  });

  // Scripts cannot bring them back: the root class wins over any inline display.
  await app.evaluate(`(() => {
    for (const id of ['gateway-portal', 'btn-header-download', 'nav-downloads']) {
      const el = document.getElementById(id);
      el.classList.remove('portal-hidden');
      el.style.display = 'flex';
      el.click();
    }
  })()`);
  const after = await state();
  assert.equal(after.portal, 'none');
  assert.equal(after.header, 'none');
  assert.equal(after.nav, 'none');

  const { data } = await app.client.Page.captureScreenshot({ format: 'png' });
  await writeFile(path.join(artifactsSubdir('page'), 'desktop-app.png'), Buffer.from(data, 'base64'));
});
