// An app started at login may come up before the network: it keeps trying and registers as soon
// as the server can be reached, with nobody touching it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { launchDesktopApp } from '../support/desktop-app.js';
import { sourceDir } from '../support/paths.js';
import { startServer } from '../support/server.js';
import { freePort } from '../support/ports.js';
import { startXvfb } from '../support/xvfb.js';

const READY = 'Sikker tilkobling (DTLS-SRTP AES-256)';
const OFFLINE = 'Frakoblet sikker VPS. Prøver igjen...';

test('the autostarted app waits for an unreachable server and then registers', { timeout: 180000 }, async (t) => {
  const entry = readFileSync(path.join(sourceDir, 'packaging/skarvo-autostart.desktop'), 'utf8');
  assert.match(entry, /^Exec=skarvo$/m, 'the entry starts the installed app with no arguments');

  const port = await freePort();
  const x = await startXvfb();
  t.after(() => x.stop());
  const app = await launchDesktopApp({ display: x.display, env: { SKARVO_SIGNALING_URL: `ws://127.0.0.1:${port}/ws` } });
  t.after(() => app.stop());

  // Several attempts fail while nothing listens; the page says so and has no ID.
  await app.evaluate(`(() => {
    const text = document.getElementById('status-text');
    window.failedAttempts = 0;
    new MutationObserver(() => {
      if (text.textContent === ${JSON.stringify(OFFLINE)}) window.failedAttempts += 1;
    }).observe(text, { childList: true, characterData: true, subtree: true });
  })()`);
  await app.waitFor('window.failedAttempts >= 2', { timeoutMs: 60000 });
  assert.notEqual(await app.evaluate('document.getElementById("status-text").textContent'), READY);

  await startServer({ t, args: ['--port', String(port)] });

  await app.waitFor(`document.getElementById("status-text").textContent === ${JSON.stringify(READY)}`, { timeoutMs: 30000 });
  assert.match(await app.evaluate('document.getElementById("local-desk-id").textContent'), /^\d{3} \d{3} \d{3}$/);
});
