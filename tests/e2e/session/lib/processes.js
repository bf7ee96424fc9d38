// Child processes of the session suite: Xvfb, Chromium and the X probes (the server comes from
// ../../support/server.js, the desktop app from ../../support/desktop-app.js).
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';
import { startXvfb, stopChild } from '../../support/xvfb.js';
import { CHROMIUM_ARGS as BASE_ARGS } from '../../support/chromium.js';
import { artifactsSubdir } from '../../support/paths.js';

export { startXvfb };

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
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  const page = await context.newPage();
  const logs = [];
  page.on('console', (m) => logs.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => logs.push(`pageerror: ${e.message}`));
  page.logs = logs;
  await page.goto(`${server.origin}/?${query}`);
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
  const out = path.join(artifactsSubdir(), 'x11_probe');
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
          const [x, y, mask, keysDown] = line.split(' ').map(Number);
          resolve({ x, y, mask, keysDown });
        });
        child.stdin.write('\n');
      });
    },
    stop: () => stop(child),
  };
}

// "window" probe: a plain X window that reports the presses it receives; white unless `colour`
// (RRGGBB) is given.
export async function startWindowProbe(probe, display, { x, y, width, height, colour }) {
  const child = track(
    spawn(probe, ['window', String(x), String(y), String(width), String(height), ...(colour ? [colour] : [])], {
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

// "animate" probe: a window that changes colour about 60 times a second until stopped.
export function startAnimation(probe, display, { x, y, width, height }) {
  const child = track(
    spawn(probe, ['animate', String(x), String(y), String(width), String(height)], {
      env: { ...process.env, DISPLAY: display },
      stdio: ['ignore', 'ignore', 'inherit'],
    }),
    'probe-animate',
  );
  return { stop: () => stop(child) };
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
