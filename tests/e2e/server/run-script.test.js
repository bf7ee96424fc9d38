// The README's run command past its build: the server step of scripts/run.sh as an administrator
// meets it, on a free port and on one that is taken.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { buildDir, sourceDir } from '../support/paths.js';
import { freePort } from '../support/ports.js';

// Starts the script with its own data, manifest and downloads; no display, so no desktop app.
function runServerStep(t, port) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'skarvo-run-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const manifest = path.join(dir, 'latest.json');
  writeFileSync(manifest, JSON.stringify({ version: '1.0.0' }));
  const env = { ...process.env, SKARVO_BUILD_DIR: buildDir, SKARVO_HOST: '127.0.0.1', SKARVO_PORT: String(port),
    SKARVO_DATA_DIR: path.join(dir, 'data'), SKARVO_MANIFEST: manifest, SKARVO_DOWNLOADS_DIR: dir, SKARVO_STUN: 'stun:127.0.0.1:3478' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn('bash', [path.join(sourceDir, 'scripts/run-server.sh')], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = { stdout: '', stderr: '' };
  child.stdout.on('data', (c) => { out.stdout += c; });
  child.stderr.on('data', (c) => { out.stderr += c; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
  });
  return { child, out, exited };
}

async function waitFor(check, what, ms = 20000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('on a taken port the script says so, names SKARVO_PORT and starts nothing', async (t) => {
  const holder = net.createServer((socket) => socket.destroy());
  await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
  t.after(() => holder.close());
  const port = holder.address().port;

  const { out, exited } = runServerStep(t, port);
  const { code } = await exited;
  assert.equal(code, 1, out.stderr);
  assert.match(out.stderr, new RegExp(`Port ${port} on 127\\.0\\.0\\.1 is already in use`));
  assert.match(out.stderr, new RegExp(`SKARVO_PORT=${port + 1} bash scripts/run\\.sh`));
  assert.match(out.stderr, new RegExp(`open http://127\\.0\\.0\\.1:${port}/`));
  assert.doesNotMatch(out.stdout, /Skarvo is running/, 'no URL is offered as if this run served it');
});

test('on a free port the script serves the web client and says what to do next', async (t) => {
  const port = await freePort();
  const { child, out, exited } = runServerStep(t, port);
  await waitFor(() => out.stdout.includes('The server keeps running') || child.exitCode !== null, 'the server to start');
  assert.match(out.stdout, new RegExp(`Web client: http://127\\.0\\.0\\.1:${port}/`), out.stderr);
  assert.match(out.stdout, /"Din Vandrel-ID"/);
  assert.match(out.stdout, /"Koble til enhet"/);
  const res = await fetch(`http://127.0.0.1:${port}/healthz`);
  assert.equal(res.status, 200);

  child.kill('SIGTERM');
  await exited;
  await assert.rejects(fetch(`http://127.0.0.1:${port}/healthz`), 'Ctrl+C or TERM stops the server with the script');
});
