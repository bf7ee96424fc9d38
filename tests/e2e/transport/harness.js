// Node-side helpers for the transport suite and its benchmark: the real signaling
// server, a static server for the fixture page, and Chromium.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { createWriteStream, mkdirSync, mkdtempSync, readFileSync, rmSync, existsSync, statSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS } from '../support/chromium.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.SKARVO_SOURCE_DIR || path.resolve(here, '../../..');
export const buildDir = process.env.SKARVO_BUILD_DIR || path.join(sourceDir, 'build');
export const artifactsDir = process.env.SKARVO_ARTIFACTS_DIR || path.join(buildDir, 'test-artifacts');

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

const MIME = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

// Serves `mounts` (URL prefix -> folder) on 127.0.0.1; only plain files below each folder.
export async function startStaticServer(mounts) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const pathname = decodeURIComponent(url.pathname);
    for (const [prefix, dir] of Object.entries(mounts)) {
      if (!pathname.startsWith(prefix)) continue;
      const root = path.resolve(dir);
      const file = path.resolve(root, '.' + pathname.slice(prefix.length - 1));
      if (!file.startsWith(root + path.sep) || !existsSync(file) || !statSync(file).isFile()) break;
      res.writeHead(200, { 'content-type': MIME[path.extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(readFileSync(file));
      return;
    }
    res.writeHead(404).end('not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The real skarvo-server on a loopback port; `restart()` keeps its port and data.
export async function startSignalingServer({ name = 'transport' } = {}) {
  const binary = path.join(buildDir, 'bin', 'skarvo-server');
  if (!existsSync(binary)) throw new Error(`skarvo-server not built: ${binary}`);
  const port = await freePort();
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'skarvo-transport-'));
  mkdirSync(artifactsDir, { recursive: true });
  const logFile = createWriteStream(path.join(artifactsDir, `${name}-server.log`), { flags: 'a' });
  let child = null;

  async function launch() {
    child = spawn(binary, ['--host', '127.0.0.1', '--port', String(port), '--data-dir', dataDir], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    child.stdout.pipe(logFile, { end: false });
    child.stderr.pipe(logFile, { end: false });
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    child.exited = exited;
    const deadline = Date.now() + 15000;
    while (Date.now() < deadline) {
      if (child.exitCode !== null) throw new Error(`skarvo-server exited early with ${child.exitCode}; see ${logFile.path}`);
      if (await canConnect(port)) return;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`skarvo-server did not listen on ${port} within 15 s`);
  }

  async function stop() {
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const proc = child;
    proc.kill('SIGTERM');
    const timer = setTimeout(() => proc.kill('SIGKILL'), 5000);
    await proc.exited;
    clearTimeout(timer);
  }

  await launch();
  return {
    port,
    wsUrl: `ws://127.0.0.1:${port}/ws`,
    stop,
    async restart() {
      await stop();
      await launch();
    },
    async close() {
      await stop();
      logFile.end();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export const chromiumArgs = [
  ...CHROMIUM_ARGS,
  '--use-fake-ui-for-media-stream',
  '--use-fake-device-for-media-stream',
  // Host candidates as plain addresses: multicast name resolution is not available here.
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  ...(process.env.DISPLAY ? ['--auto-select-desktop-capture-source=Entire screen'] : []),
];

export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
}

// One browser context per peer, so the two pages share nothing but the server.
export async function openPeer(browser, pageUrl, label) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (msg) => consoleLines.push(`${msg.type()}: ${msg.text()}`));
  page.on('pageerror', (err) => consoleLines.push(`pageerror: ${err.message}`));
  await page.goto(pageUrl);
  await page.waitForFunction(() => Boolean(window.peer));
  return { label, context, page, consoleLines, close: () => context.close() };
}
