// An app started at login may come up before the network: it keeps trying and registers as soon
// as the server can be reached, with nobody touching it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launchDesktopApp } from '../support/desktop-app.js';
import { sourceDir } from '../support/paths.js';
import { serverBinary } from '../support/server.js';
import { freePort } from '../support/ports.js';
import { startXvfb, stopChild } from '../support/xvfb.js';

const READY = 'Sikker tilkobling (DTLS-SRTP AES-256)';

test('the autostarted app waits for an unreachable server and then registers', { timeout: 180000 }, async (t) => {
  const entry = readFileSync(path.join(sourceDir, 'packaging/skarvo-autostart.desktop'), 'utf8');
  assert.match(entry, /^Exec=skarvo$/m, 'the entry starts the installed app with no arguments');

  const port = await freePort();
  const x = await startXvfb();
  t.after(() => x.stop());
  const app = await launchDesktopApp({ display: x.display, env: { SKARVO_SIGNALING_URL: `ws://127.0.0.1:${port}/ws` } });
  t.after(() => app.stop());

  // Several attempts fail while nothing listens; the page says so and has no ID.
  await new Promise((r) => setTimeout(r, 8000));
  assert.notEqual(await app.evaluate('document.getElementById("status-text").textContent'), READY);

  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'skarvo-autostart-'));
  const server = spawn(serverBinary, ['--host', '127.0.0.1', '--port', String(port), '--data-dir', dataDir], { stdio: 'ignore' });
  t.after(async () => {
    await stopChild(server);
    rmSync(dataDir, { recursive: true, force: true });
  });

  await app.waitFor(`document.getElementById("status-text").textContent === ${JSON.stringify(READY)}`, { timeoutMs: 30000 });
  assert.match(await app.evaluate('document.getElementById("local-desk-id").textContent'), /^\d{3} \d{3} \d{3}$/);
});
