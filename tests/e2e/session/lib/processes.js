// Child processes of the session suite: Xvfb, the server, Chromium and the desktop app.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';
import { startXvfb, stopChild } from '../../support/xvfb.js';
import { freePort } from '../../support/ports.js';
import { CHROMIUM_ARGS as BASE_ARGS } from '../../support/chromium.js';

export { startXvfb, freePort };

export const SOURCE_DIR = process.env.SKARVO_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../../../..');
export const BUILD_DIR = process.env.SKARVO_BUILD_DIR ?? path.join(SOURCE_DIR, 'build');
export const ARTIFACTS_DIR = process.env.SKARVO_ARTIFACTS_DIR ?? path.join(BUILD_DIR, 'test-artifacts');
export const BIN_DIR = path.join(BUILD_DIR, 'bin');

const children = new Set();

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export async function waitFor(check, { timeout = 15000, interval = 50, what = 'condition' } = {}) {
  const until = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}; last: ${last}`);
    await sleep(interval);
  }
}

export function tempDir(prefix) {
  return mkdtempSync(path.join(tmpdir(), `skarvo-${prefix}-`));
}

function track(child, name) {
  children.add(child);
  child.once('exit', () => children.delete(child));
  child.on('error', (err) => console.error(`[${name}]`, err));
  return child;
}

export function stop(child) {
  return stopChild(child);
}

export async function stopAll() {
  await Promise.all([...children].map((c) => stopChild(c)));
}

export async function startServer() {
  const port = await freePort();
  const dataDir = tempDir('server');
  const child = track(
    spawn(path.join(BIN_DIR, 'skarvo-server'), ['--host', '127.0.0.1', '--port', String(port), '--data-dir', dataDir], {
      stdio: ['ignore', 'pipe', 'pipe'],
    }),
    'server',
  );
  let log = '';
  child.stdout.on('data', (d) => (log += d));
  child.stderr.on('data', (d) => (log += d));
  const base = `http://127.0.0.1:${port}`;
  await waitFor(
    async () => {
      if (child.exitCode !== null) throw new Error(`server exited: ${log}`);
      const res = await fetch(`${base}/healthz`).catch(() => null);
      return res?.ok;
    },
    { what: 'skarvo-server' },
  );
  return {
    port,
    base,
    wsUrl: `ws://127.0.0.1:${port}/ws`,
    child,
    log: () => log,
    async stop() {
      await stop(child);
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Screen capture picks the X screen without a picker.
export const CHROMIUM_ARGS = [...BASE_ARGS, '--auto-select-desktop-capture-source=Entire screen'];

// One Chromium per suite, drawing on the given X display so screen capture sees it.
export async function launchBrowser(display) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: false,
    args: CHROMIUM_ARGS,
    env: { ...process.env, DISPLAY: display },
  });
}

// A fresh browser context and page of the web client, portal skipped, with clipboard access.
export async function openClient(browser, server, { query = 'mode=web' } = {}) {
  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
    acceptDownloads: true,
    locale: 'nb-NO',
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.base });
  const page = await context.newPage();
  const logs = [];
  page.on('console', (m) => logs.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => logs.push(`pageerror: ${e.message}`));
  page.logs = logs;
  await page.goto(`${server.base}/?${query}`);
  return page;
}

export async function waitRegistered(page) {
  await page.waitForFunction(() => /^\d{3} \d{3} \d{3}$/.test(document.getElementById('local-desk-id')?.textContent ?? ''));
  return {
    id: await page.textContent('#local-desk-id'),
    passcode: await page.textContent('#local-passcode'),
  };
}

export function compileProbe() {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  const out = path.join(ARTIFACTS_DIR, 'x11_probe');
  execFileSync('cc', ['-O2', '-o', out, path.join(import.meta.dirname, 'x11_probe.c'), '-lX11']);
  return out;
}

// "pointer" probe: ask for the X pointer position on demand.
export function startPointerProbe(probe, display) {
  const child = track(spawn(probe, ['pointer'], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'] }), 'probe');
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(line));
  return {
    read() {
      return new Promise((resolve) => {
        waiting.push((line) => {
          const [x, y, mask] = line.split(' ').map(Number);
          resolve({ x, y, mask });
        });
        child.stdin.write('\n');
      });
    },
    stop: () => stop(child),
  };
}

// "window" probe: a plain X window that reports the presses it receives.
export async function startWindowProbe(probe, display, { x, y, width, height }) {
  const child = track(
    spawn(probe, ['window', String(x), String(y), String(width), String(height)], {
      env: { ...process.env, DISPLAY: display },
      stdio: ['ignore', 'pipe', 'inherit'],
    }),
    'probe-window',
  );
  const events = [];
  readline.createInterface({ input: child.stdout }).on('line', (l) => events.push(l));
  await waitFor(() => events.includes('ready'), { what: 'probe window' });
  return { events, stop: () => stop(child) };
}

// Dialogs are answered at once and kept, so a test can read what the page told the user.
export function collectDialogs(page, { confirm = true } = {}) {
  page.dialogs = [];
  page.on('dialog', (dialog) => {
    page.dialogs.push(dialog.message());
    (dialog.type() === 'confirm' && !confirm ? dialog.dismiss() : dialog.accept()).catch(() => {});
  });
  return page.dialogs;
}
