// Serves the page over HTTP on 127.0.0.1 for browser tests through the real skarvo-server.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort } from './ports.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.SKARVO_SOURCE_DIR || path.resolve(here, '../../..');
export const buildDir = process.env.SKARVO_BUILD_DIR || path.join(sourceDir, 'build');

export function serverBinary() {
  return path.join(buildDir, 'bin', 'skarvo-server');
}

async function waitForHttp(url, child, output, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) {
      throw new Error(`skarvo-server exited with ${child.exitCode} before serving:\n${output()}`);
    }
    try {
      const res = await fetch(url);
      await res.arrayBuffer();
      if (res.ok) return;
      lastError = new Error(`HTTP ${res.status}`);
    } catch (err) {
      lastError = err;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`skarvo-server did not serve ${url} in time (${lastError?.message}):\n${output()}`);
}

async function startRealServer() {
  const port = await freePort();
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'skarvo-page-data-'));
  const child = spawn(serverBinary(), ['--host', '127.0.0.1', '--port', String(port), '--data-dir', dataDir], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  const keep = (chunk) => {
    log = (log + chunk).slice(-8000);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const origin = `http://127.0.0.1:${port}`;
  const close = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
    await rm(dataDir, { recursive: true, force: true });
  };
  try {
    await waitForHttp(`${origin}/index.html`, child, () => log);
  } catch (err) {
    await close();
    throw err;
  }
  return { kind: 'skarvo-server', origin, port, close, log: () => log };
}

export async function startPageServer() {
  if (!existsSync(serverBinary())) {
    throw new Error(`${serverBinary()} is missing: build skarvo-server before the browser tests`);
  }
  return startRealServer();
}
