// The desktop app offers an update only when the manifest is signed by the key it was given.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startXvfb } from '../support/xvfb.js';
import { launchDesktopApp } from '../support/desktop-app.js';
import { startServer } from '../support/server.js';

let xvfb;
let server;
let dir;

before(async () => {
  dir = mkdtempSync(path.join(os.tmpdir(), 'skarvo-signed-update-'));
  const manifest = path.join(dir, 'latest.json');
  writeFileSync(manifest, JSON.stringify({ version: '9.0.0', notes: 'Signert.' }));
  server = await startServer({ args: ['--manifest', manifest] });
  xvfb = await startXvfb();
});

after(async () => {
  await server?.close();
  await xvfb?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function checkWith(key) {
  const app = await launchDesktopApp({ display: xvfb.display, env: { SKARVO_SIGNALING_URL: server.wsUrl, SKARVO_MANIFEST_KEY: key } });
  try {
    await app.waitFor('document.readyState === "complete"');
    await app.evaluate(`document.getElementById('btn-check-updates').click()`);
    await app.waitFor(`!document.getElementById('updater-status-text').textContent.includes('Søker')`);
    return await app.evaluate(`({
      status: document.getElementById('updater-status-text').textContent,
      banner: document.getElementById('update-banner').style.display,
    })`);
  } finally {
    await app.stop();
  }
}

test('the server\'s key lets the update through; another key does not', async () => {
  const key = /update manifest signed with Ed25519 public key (\S+)/.exec(server.log())[1];
  assert.deepEqual(await checkWith(key), { status: 'Ny versjon v9.0.0 er tilgjengelig!', banner: 'flex' });
  // Any valid point works as a wrong key; the base point's encoding is one.
  const wrong = Buffer.from('5866666666666666666666666666666666666666666666666666666666666666', 'hex').toString('base64');
  assert.notEqual(wrong, key);
  assert.deepEqual(await checkWith(wrong), { status: 'Skarvo v1.0.0 (Kunne ikke nå server)', banner: 'none' });
});
