// The page's storage lives in a persistent profile: what the page saved is there after the app
// quits (SIGTERM is a normal quit) and starts again.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';

import { startXvfb } from '../support/xvfb.js';
import { launchDesktopApp, makeAppHome } from '../support/desktop-app.js';

let xvfb;
let home;

before(async () => {
  xvfb = await startXvfb();
  home = await makeAppHome();
});

after(async () => {
  await xvfb?.stop();
  if (home) await fs.rm(home.home, { recursive: true, force: true });
});

test('local storage survives a quit and a restart', async () => {
  const value = `saved ${Date.now()}`;
  const first = await launchDesktopApp({ display: xvfb.display, home });
  try {
    await first.evaluate(`localStorage.setItem('skarvo_test_key', ${JSON.stringify(value)}); true`);
  } finally {
    const exit = await first.stop();
    assert.deepEqual(exit, { code: 0, signal: null }, first.output());
  }

  const second = await launchDesktopApp({ display: xvfb.display, home });
  try {
    assert.equal(await second.evaluate("localStorage.getItem('skarvo_test_key')"), value);
  } finally {
    await second.stop();
  }
});
