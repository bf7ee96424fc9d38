// Launches the real desktop app ($SKARVO_BUILD_DIR/bin/skarvo) on an X display with Chromium's
// debugging port open (QTWEBENGINE_REMOTE_DEBUGGING) and connects to its page with
// chrome-remote-interface. Playwright's connectOverCDP does not work against Qt WebEngine 6.4.
//
//   const app = await launchDesktopApp({ display: x.display });
//   const href = await app.evaluate('location.href');      // awaitPromise + returnByValue
//   await app.stop();                                        // closes CDP, ends the app by PID
//
// Each launch gets fresh HOME/XDG directories, so profiles and local storage never leak between
// runs, unless `home` (from makeAppHome) is given: then that one is used and kept. stop() ends the
// app with SIGTERM, which it treats as a normal quit. Options: env (extra variables), args,
// urlPrefix (the page target to attach to), timeoutMs, binary, home, debugPort (the debugging
// port, picked free when not given).
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import CDP from 'chrome-remote-interface';

import { binDir } from './paths.js';
import { freePort } from './ports.js';
import { stopChild } from './xvfb.js';

export function desktopAppBinary() {
  return path.join(binDir, 'skarvo');
}

// Host candidates carry plain addresses: an mDNS name would be announced by multicast.
export const DESKTOP_APP_CHROMIUM_FLAGS = '--disable-features=WebRtcHideLocalIpsWithMdns';

// A private HOME with the XDG directories inside it. Remove it with fs.rm(dir, {recursive: true}).
export async function makeAppHome() {
  const home = await fs.mkdtemp(path.join(os.tmpdir(), 'skarvo-home-'));
  const runtime = path.join(home, 'runtime');
  await fs.mkdir(runtime, { mode: 0o700 });
  return {
    home,
    env: {
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_RUNTIME_DIR: runtime,
    },
  };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function launchDesktopApp({
  display,
  env = {},
  args = [],
  urlPrefix = 'skarvo://app/',
  timeoutMs = 60000,
  binary = desktopAppBinary(),
  home,
  debugPort,
} = {}) {
  if (!display) throw new Error('launchDesktopApp needs an X display (see startXvfb)');
  const port = debugPort ?? (await freePort());
  const appHome = home ?? (await makeAppHome());
  const child = spawn(binary, args, {
    env: {
      ...process.env,
      ...appHome.env,
      DISPLAY: display,
      QT_QPA_PLATFORM: 'xcb',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: DESKTOP_APP_CHROMIUM_FLAGS,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const cleanUp = async () => {
    await stopChild(child, { graceMs: 15000 });
    if (!home) await fs.rm(appHome.home, { recursive: true, force: true });
  };

  let client;
  try {
    const target = await waitForTarget({ port, urlPrefix, timeoutMs, child });
    client = await CDP({ host: '127.0.0.1', port, target: target.id });
    await client.Runtime.enable();
    await client.Page.enable();
  } catch (error) {
    await cleanUp();
    error.message += `\n--- skarvo output ---\n${output}`;
    throw error;
  }

  const app = {
    pid: child.pid,
    port,
    client,
    exited,
    output: () => output,
    evaluate: (expression, options) => evaluate(client, expression, options),
    waitFor: (expression, options) => waitFor(client, expression, options),
    // Resolves to the app's exit {code, signal}.
    async stop() {
      await client.close().catch(() => {});
      await cleanUp();
      return exited;
    },
  };
  await app.waitFor('document.readyState === "complete"');
  return app;
}

async function waitForTarget({ port, urlPrefix, timeoutMs, child }) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`skarvo exited (${child.exitCode ?? child.signalCode}) before its page loaded`);
    }
    try {
      const targets = await CDP.List({ host: '127.0.0.1', port });
      const page = targets.find((t) => t.type === 'page' && t.url.startsWith(urlPrefix));
      if (page) return page;
      lastError = new Error(`no page target at ${urlPrefix} yet: ${targets.map((t) => t.url).join(', ')}`);
    } catch (error) {
      lastError = error;
    }
    await sleep(200);
  }
  throw new Error(`no debuggable page at ${urlPrefix} within ${timeoutMs} ms: ${lastError?.message}`);
}

// Evaluates an expression in the page, awaiting a returned promise, and gives back its value.
// A thrown exception or rejected promise becomes a rejected promise here, with the page's message.
export async function evaluate(client, expression, { timeoutMs = 30000 } = {}) {
  const { result, exceptionDetails } = await client.Runtime.evaluate({
    expression,
    awaitPromise: true,
    returnByValue: true,
    timeout: timeoutMs,
  });
  if (exceptionDetails) {
    const description = exceptionDetails.exception?.description ?? exceptionDetails.exception?.value ?? exceptionDetails.text;
    throw new Error(`page evaluation failed: ${description}`);
  }
  return result.value;
}

// Polls an expression until it is truthy; returns its value.
export async function waitFor(client, expression, { timeoutMs = 30000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await evaluate(client, expression);
      if (last) return last;
    } catch (error) {
      last = error.message;  // the page may be between documents
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out waiting for ${expression} (last: ${JSON.stringify(last)})`);
}
