// The web client keeps its partner ID when its old process hangs with the socket still open and
// the same storage comes back in a new browser process.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { stopAll, waitFor } from './lib/processes.js';
import { startServer } from '../support/server.js';
import { credentials } from './lib/session-flow.js';
import { CHROMIUM_ARGS } from '../support/chromium.js';

after(stopAll);

// A browser whose process the test can stop: its own process group, led by the pid we get.
async function launch() {
  const server = await chromium.launchServer({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  const browser = await chromium.connect(server.wsEndpoint());
  return { browser, pid: server.process().pid, close: () => server.close() };
}

async function openWebClient(browser, server, storedKeys = null) {
  const context = await browser.newContext({ locale: 'nb-NO' });
  if (storedKeys) {
    // The tab's storage as the hung process left it.
    await context.addInitScript((keys) => {
      for (const [k, v] of Object.entries(keys)) if (sessionStorage.getItem(k) === null) sessionStorage.setItem(k, v);
    }, storedKeys);
  }
  const page = await context.newPage();
  await page.goto(`${server.origin}/?mode=web`);
  return page;
}

test('a page whose process hangs with its socket open comes back in a new process with its ID', async (t) => {
  const server = await startServer({ t });

  const first = await launch();
  let stopped = false;
  t.after(async () => {
    // Our own browser's process group: woken so it can close normally.
    if (stopped) process.kill(-first.pid, 'SIGCONT');
    await first.close();
  });
  const firstPage = await openWebClient(first.browser, server);
  const { id } = await credentials(firstPage);
  const stored = await firstPage.evaluate(() => ({
    skarvo_device_id: sessionStorage.getItem('skarvo_device_id'),
    skarvo_device_secret: sessionStorage.getItem('skarvo_device_secret'),
  }));
  assert.equal(stored.skarvo_device_id, id);
  assert.match(stored.skarvo_device_secret ?? '', /^[A-Za-z0-9_-]{43}$/, 'the secret is kept beside the ID');

  // The whole browser stops: its socket stays open on the server, nothing is closed.
  process.kill(-first.pid, 'SIGSTOP');
  stopped = true;

  const second = await launch();
  t.after(() => second.close());
  const secondPage = await openWebClient(second.browser, server, stored);
  const back = await credentials(secondPage);
  assert.equal(back.id, id, 'same partner ID in the new process');
  await waitFor(() => /replaced connection/.test(server.log()), { what: 'the lingering socket to be replaced' });
  assert.equal(server.log().includes(stored.skarvo_device_secret), false);
});
