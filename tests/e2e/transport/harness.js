// Node-side helpers for the transport suite and its benchmark: a static server for the fixture
// page, and Chromium. The signaling server comes from ../support/server.js.
import { createServer } from 'node:http';
import { readFileSync, existsSync, statSync } from 'node:fs';
import path from 'node:path';

import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS } from '../support/chromium.js';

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

export const chromiumArgs = [
  ...CHROMIUM_ARGS,
  '--use-fake-ui-for-media-stream',
  '--use-fake-device-for-media-stream',
  ...(process.env.DISPLAY ? ['--auto-select-desktop-capture-source=Entire screen'] : []),
];

export function launchBrowser({ executablePath = '/usr/bin/chromium' } = {}) {
  return chromium.launch({ executablePath, args: chromiumArgs });
}

const VIEWPORT = { width: 800, height: 600 };

// A browser with a profile on disk, as a user's is: a context of launchBrowser() is private like
// a private window, and keeps its private file system in the browser's memory, not in files.
export function launchWithProfile(userDataDir, { executablePath = '/usr/bin/chromium' } = {}) {
  return chromium.launchPersistentContext(userDataDir, { executablePath, args: chromiumArgs, viewport: VIEWPORT });
}

// One browser context per peer, so the two pages share nothing but the server: a new one in
// `target` when it is a browser, else `target` itself (from launchWithProfile).
export async function openPeer(target, pageUrl, label) {
  const context = typeof target.newContext === 'function' ? await target.newContext({ viewport: VIEWPORT }) : target;
  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (msg) => consoleLines.push(`${msg.type()}: ${msg.text()}`));
  page.on('pageerror', (err) => consoleLines.push(`pageerror: ${err.message}`));
  await page.goto(pageUrl);
  await page.waitForFunction(() => Boolean(window.peer));
  return { label, context, page, consoleLines, close: () => context.close() };
}
