// One app per profile: starting the app again brings the running window forward and ends at
// once, instead of a second app with another ID on the same storage. Another profile (another
// user) starts an app of its own.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs/promises';

import { startXvfb } from '../support/xvfb.js';
import { desktopAppBinary, launchDesktopApp, makeAppHome } from '../support/desktop-app.js';
import { findWindowsByTitle, setWindowState } from '../support/x11.js';
import { compileProbe, startWindowProbe, waitFor } from '../session/lib/processes.js';

const TITLE = 'Skarvo Fjernskrivebord';
const run = promisify(execFile);

let xvfb;
let home;
let running;

before(async () => {
  xvfb = await startXvfb();
  home = await makeAppHome();
  running = await launchDesktopApp({ display: xvfb.display, home });
});

after(async () => {
  await running?.stop();
  await xvfb?.stop();
  if (home) await fs.rm(home.home, { recursive: true, force: true });
});

// Starts the app as a person would and waits for it to end; {code, signal, output}.
function startAgain(appHome, timeoutMs = 30000) {
  const child = spawn(desktopAppBinary(), [], {
    env: { ...process.env, ...appHome.env, DISPLAY: xvfb.display, QT_QPA_PLATFORM: 'xcb' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  return new Promise((resolve) =>
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, output });
    }),
  );
}

// The top-level windows from the top of the stack down (xwininfo lists them so).
async function stackingOrder() {
  const { stdout } = await run('xwininfo', ['-display', xvfb.display, '-root', '-children']);
  return [...stdout.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => m[1]);
}

test('a second start on the same profile brings the running window forward and exits 0', async () => {
  const [app] = await findWindowsByTitle(xvfb.display, TITLE);
  // A window over the app's, then the app minimised: both are undone by starting it again.
  const cover = await startWindowProbe(compileProbe(), xvfb.display, { x: app.x + 50, y: app.y + 50, width: 400, height: 300 });
  try {
    const coverId = (await stackingOrder())[0];
    assert.notEqual(coverId, app.id);
    const idBefore = await running.evaluate("localStorage.getItem('skarvo_device_id')");

    let again = await startAgain(home);
    assert.deepEqual({ code: again.code, signal: again.signal }, { code: 0, signal: null }, again.output);
    await waitFor(async () => {
      const order = await stackingOrder();
      return order.indexOf(app.id) < order.indexOf(coverId);
    }, { what: 'the app above the other window' });

    await setWindowState(xvfb.display, app.id, 'iconic');
    await running.waitFor('document.visibilityState === "hidden"', { timeoutMs: 10000 });
    again = await startAgain(home);
    assert.equal(again.code, 0, again.output);
    await running.waitFor('document.visibilityState === "visible"', { timeoutMs: 10000 });

    assert.equal((await findWindowsByTitle(xvfb.display, TITLE)).length, 1, 'one window');
    assert.equal(await running.evaluate("localStorage.getItem('skarvo_device_id')"), idBefore, 'the profile is untouched');
  } finally {
    await cover.stop();
  }
});

test('another profile starts an app of its own', async () => {
  const otherHome = await makeAppHome();
  const other = await launchDesktopApp({ display: xvfb.display, home: otherHome });
  try {
    assert.equal((await findWindowsByTitle(xvfb.display, TITLE)).length, 2);
  } finally {
    await other.stop();
    await fs.rm(otherHome.home, { recursive: true, force: true });
  }
});
