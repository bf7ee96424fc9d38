// A person at the desk: the desktop app as host on its own X display (1920x1080), one server,
// and an operator's browser (Chromium or Firefox ESR) on another display. Sessions are started
// and ended through the pages' own controls; what the host's desktop received is read back
// with X probes.
//
//   const desk = await startDesk('firefox');
//   await desk.enableUnattended();                 // the host's permanent password, by its own form
//   await desk.startSession();                     // operator dials, waits for the picture
//   const win = await desk.openHostWindow();       // an X window on the host that records keys
//   await desk.operator.type('abc');
//   await desk.waitForTyped(win, 'abc');
//   await desk.close();
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { artifactsSubdir } from '../../support/paths.js';
import { launchDesktopApp } from '../../support/desktop-app.js';
import { startServer } from '../../support/server.js';
import { startXvfb } from '../../support/xvfb.js';
import { compileProbe, startPointerProbe, startWindowProbe, waitFor } from '../../session/lib/processes.js';
import { launchOperatorBrowser } from './operator.js';

export { waitFor };

export const HOST_SCREEN = { width: 1920, height: 1080 };
export const PERMANENT_PASSWORD = 'fast passord 1';
export const READY_TEXT = 'Sikker tilkobling (DTLS-SRTP AES-256)';
const ID_PATTERN = /^\d{3} \d{3} \d{3}$/;

// Builds a page expression with JSON-quoted values: js`f(${a})`.
export const js = (strings, ...values) =>
  strings.reduce((acc, s, i) => acc + s + (i < values.length ? JSON.stringify(values[i]) : ''), '');

let probeBinary;
let closeTool;

// Options: keymap (an XKB layout for the host's display, set before the app starts), appEnv
// (extra variables for the app), serverArgs (extra server flags), host (false: no app and no
// host display, for cases about the operator's page alone).
export async function startDesk(kind, { keymap, appEnv = {}, serverArgs = [], host = true } = {}) {
  const desk = { kind, windows: [] };
  const started = [];
  desk.close = async () => {
    for (const stop of started.reverse()) await stop().catch((err) => console.error('closing the desk:', err));
  };
  try {
    desk.operatorDisplay = await startXvfb();
    started.push(() => desk.operatorDisplay.stop());
    desk.server = await startServer({ args: serverArgs });
    started.push(() => desk.server.close());
    if (host) {
      desk.hostDisplay = await startXvfb(HOST_SCREEN);
      started.push(() => desk.hostDisplay.stop());
      if (keymap) setKeymap(desk.hostDisplay.display, keymap);
      probeBinary ??= compileProbe();
      desk.app = await launchDesktopApp({
        display: desk.hostDisplay.display,
        env: { SKARVO_SIGNALING_URL: desk.server.wsUrl, ...appEnv },
      });
      started.push(() => desk.app.stop());
      desk.pointer = startPointerProbe(probeBinary, desk.hostDisplay.display);
      started.push(() => desk.pointer.stop());
      started.push(async () => {
        for (const w of desk.windows) await w.stop();
      });
    }
    desk.browser = await launchOperatorBrowser(kind, desk.operatorDisplay.display);
    started.push(() => desk.browser.close());
    desk.operator = await desk.browser.openClient(desk.server);
  } catch (err) {
    await desk.close();
    throw err;
  }

  desk.host = (expression) => desk.app.evaluate(expression);
  desk.hostWaitFor = (expression, options) => desk.app.waitFor(expression, options);
  desk.hostText = (id) => desk.app.evaluate(js`document.getElementById(${id})?.textContent ?? null`);
  desk.hostId = () =>
    desk.app.waitFor(
      js`(() => { const t = document.getElementById('local-desk-id').textContent; return new RegExp(${ID_PATTERN.source}).test(t) && t; })()`,
    );
  desk.hostPasscode = async () => {
    await desk.hostId();
    return desk.hostText('local-passcode');
  };
  desk.operatorId = () => operatorCredentials(desk.operator).then((c) => c.id);

  // The host's own unattended form: switch on, type the password, save.
  desk.enableUnattended = async (password = PERMANENT_PASSWORD) => {
    await desk.hostWaitFor(js`document.getElementById('status-text').textContent === ${READY_TEXT}`);
    await desk.host(js`(() => {
      const toggle = document.getElementById('toggle-unattended');
      if (!toggle.checked) toggle.click();
      document.getElementById('unattended-pass-input').value = ${password};
      document.getElementById('btn-save-unattended').click();
    })()`);
    await desk.hostWaitFor(js`localStorage.getItem('skarvo_unattended_enabled') === 'true'`);
  };

  // The operator types the host's ID and the password into the connect form and presses the button.
  desk.dial = async (id, password) => {
    await operatorCredentials(desk.operator);
    await desk.operator.fill('#remote-id-input', id);
    await desk.operator.fill('#remote-pass-input', password);
    await desk.operator.click('#btn-connect');
  };

  // Dials the host with its permanent password (unattended) and waits for its picture.
  desk.startSession = async ({ password = PERMANENT_PASSWORD } = {}) => {
    const id = await desk.hostId();
    await desk.dial(id, password);
    await waitForPicture(desk.operator);
    await desk.hostWaitFor('document.getElementById("host-session-banner").style.display === "flex"');
    return id;
  };

  desk.waitIdle = async () => {
    await desk.operator.waitFor(isIdlePage, READY_TEXT, { what: 'idle operator page' });
    await desk.hostWaitFor(`(${isIdlePage})(${JSON.stringify(READY_TEXT)})`);
  };

  // Where on the operator's page the host's screen pixel (hx, hy) is drawn.
  desk.pagePointFor = async (hx, hy) => {
    const box = await desk.operator.evaluate(() => {
      const v = document.getElementById('remote-video');
      const r = v.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height, vw: v.videoWidth, vh: v.videoHeight };
    });
    const scale = Math.min(box.width / box.vw, box.height / box.vh);
    const left = box.x + (box.width - box.vw * scale) / 2;
    const top = box.y + (box.height - box.vh * scale) / 2;
    return {
      x: left + ((hx + 0.5) / HOST_SCREEN.width) * box.vw * scale,
      y: top + ((hy + 0.5) / HOST_SCREEN.height) * box.vh * scale,
    };
  };

  // Moves the operator's mouse over the host pixel and waits until the host's pointer is there.
  desk.pointAt = async (hx, hy) => {
    const p = await desk.pagePointFor(hx, hy);
    await desk.operator.move(p.x, p.y);
    await waitFor(
      async () => {
        const at = await desk.pointer.read();
        return Math.abs(at.x - hx) <= 3 && Math.abs(at.y - hy) <= 3 ? at : null;
      },
      { what: `host pointer at ${hx},${hy}` },
    );
    return p;
  };

  // A plain X window on the host's screen that takes the keyboard focus and records the keys and
  // clicks it receives ({events, stop}); closed with the desk.
  desk.openHostWindow = async (rect = { x: 1400, y: 700, width: 300, height: 200 }) => {
    const win = await startWindowProbe(probeBinary, desk.hostDisplay.display, rect);
    win.rect = rect;
    desk.windows.push(win);
    return win;
  };
  // Closes the app's window as a person does (the window manager's close request) and waits for
  // the app to exit; `restartApp` brings it back with the same profile.
  desk.closeHostWindow = async () => {
    closeTool ??= compileTool('wm_close');
    execFileSync(closeTool, [String(desk.app.pid)], { env: { ...process.env, DISPLAY: desk.hostDisplay.display } });
    return desk.app.exited;
  };

  // A fresh operator page after the last one was closed.
  desk.reopenOperator = async () => {
    desk.operator = await desk.browser.openClient(desk.server);
    return desk.operator;
  };

  desk.waitForTyped = (win, text, options) =>
    waitFor(() => typedText(win.events) === text, { what: `"${text}" on the host, got "${typedText(win.events)}"`, ...options });

  return desk;
}

export async function operatorCredentials(page) {
  await page.waitFor((pattern) => new RegExp(pattern).test(document.getElementById('local-desk-id')?.textContent ?? ''), ID_PATTERN.source, {
    what: 'the operator registered',
  });
  await page.waitFor((t) => document.getElementById('status-text')?.textContent === t, READY_TEXT, { what: 'the operator ready' });
  return page.evaluate(() => ({
    id: document.getElementById('local-desk-id').textContent,
    passcode: document.getElementById('local-passcode').textContent,
  }));
}

export function waitForPicture(page) {
  return page.waitFor(
    () => {
      const v = document.getElementById('remote-video');
      return v && v.style.display === 'block' && v.videoWidth > 0 && v.currentTime > 0;
    },
    null,
    { timeout: 60000, what: "the host's picture" },
  );
}

// Runs in the page: no session view, no banner, the connect form ready, the status settled.
function isIdlePage(ready) {
  const $ = (id) => document.getElementById(id);
  return (
    !$('session-overlay').classList.contains('active') &&
    $('host-session-banner').style.display !== 'flex' &&
    $('btn-connect-text').textContent === 'Koble til enhet' &&
    $('status-pill').className === 'status-pill' &&
    $('status-text').textContent === ready
  );
}

// The characters an X window probe received, in order.
export function typedText(events) {
  return events
    .filter((e) => e.startsWith('key '))
    .map((e) => e.slice(e.indexOf(' ', 'key '.length) + 1))
    .join('');
}

// Toast texts on a page, oldest first. `page` is an operator page or the desk (for the host).
export async function operatorToasts(page) {
  return page.evaluate(() => [...document.querySelectorAll('#toast-container .toast')].map((t) => t.textContent));
}

export function hostToasts(desk) {
  return desk.host('[...document.querySelectorAll("#toast-container .toast")].map((t) => t.textContent)');
}

function compileTool(name) {
  const out = path.join(artifactsSubdir(), name);
  execFileSync('cc', ['-O2', '-o', out, path.join(import.meta.dirname, `${name}.c`), '-lX11']);
  return out;
}

export function setKeymap(display, layout) {
  execFileSync('setxkbmap', ['-display', display, layout]);
}
