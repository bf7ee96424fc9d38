// The desktop app's fatal start-up paths: each ends the process with status 101 and one line
// naming the cause.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';

import { desktopAppBinary, makeAppHome } from '../support/desktop-app.js';

async function runApp(env, timeoutMs = 60000) {
  const appHome = await makeAppHome();
  try {
    const child = spawn(desktopAppBinary(), [], {
      env: { ...process.env, ...appHome.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.stdout.resume();
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    const [code, signal] = await new Promise((resolve) => child.once('exit', (c, s) => resolve([c, s])));
    clearTimeout(timer);
    return { code, signal, stderr };
  } finally {
    await fs.rm(appHome.home, { recursive: true, force: true });
  }
}

test('a signaling URL that is not ws:// or wss:// stops the start-up', async () => {
  const { code, signal, stderr } = await runApp({ SKARVO_SIGNALING_URL: 'http://127.0.0.1:8080/ws', DISPLAY: '' });
  assert.equal(signal, null);
  assert.equal(code, 101);
  assert.equal(
    stderr,
    'building the application context failed during creation: signaling URL from SKARVO_SIGNALING_URL ' +
      'is not a ws:// or wss:// address: "http://127.0.0.1:8080/ws"\n',
  );
});

test('a shell that cannot start (no display) reports it and exits with 101', async () => {
  const { code, signal, stderr } = await runApp({ DISPLAY: '', WAYLAND_DISPLAY: '', QT_QPA_PLATFORM: 'xcb' });
  assert.equal(signal, null, stderr);
  assert.equal(code, 101, stderr);
  const lines = stderr.split('\n').filter((line) => line.startsWith('error while running Skarvo application: '));
  assert.equal(lines.length, 1, stderr);
  assert.ok(lines[0].length > 'error while running Skarvo application: '.length, stderr);
});
