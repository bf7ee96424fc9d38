// A session between a browser operator and the desktop app as host, each in its own namespace,
// with probes on the host's X display: what it types, where its pointer is, what is held.
import { createNetwork } from '../../support/netns.js';
import {
  startXvfb, openClient, collectDialogs, compileProbe, startPointerProbe, startWindowProbe, waitFor,
} from '../../session/lib/processes.js';
import { credentials, dial, waitForPicture } from '../../session/lib/session-flow.js';
import { startServerIn, launchBrowserIn, launchDesktopAppIn, startAnimation } from './networked-session.js';

export const SCREEN = { width: 1920, height: 1080 };
export const TYPING_TARGET = { x: 1400, y: 700, width: 300, height: 200 };
const PERMANENT = 'fast passord 1';
const READY = 'Sikker tilkobling (DTLS-SRTP AES-256)';

const js = (strings, ...values) => strings.reduce((acc, s, i) => acc + s + (i < values.length ? JSON.stringify(values[i]) : ''), '');

// serverArgs: extra skarvo-server flags. hostAutoRepeat: false switches the host display's
// keyboard auto-repeat off.
export async function startDesktopSession({ serverArgs = [], hostAutoRepeat = true } = {}) {
  const s = {};
  s.net = await createNetwork(['operator', 'host', 'server']);
  try {
    s.hostDisplay = await startXvfb({ ...SCREEN, args: hostAutoRepeat ? [] : ['-r'] });
    s.operatorDisplay = await startXvfb();
    const probe = compileProbe();
    s.animation = startAnimation(probe, s.hostDisplay.display, { x: 100, y: 100, width: 600, height: 400 });
    s.server = await startServerIn(s.net, { args: serverArgs });
    s.app = await launchDesktopAppIn(s.net, 'host', s.hostDisplay.display, s.server);
    s.pointer = startPointerProbe(probe, s.hostDisplay.display);
    s.target = await startWindowProbe(probe, s.hostDisplay.display, TYPING_TARGET);
    await s.app.waitFor(js`document.getElementById("status-text").textContent === ${READY}`, { timeoutMs: 60000 });
    await s.app.evaluate(js`(() => {
      document.getElementById('toggle-unattended').click();
      document.getElementById('unattended-pass-input').value = ${PERMANENT};
      document.getElementById('btn-save-unattended').click();
      // The sessions send the app a file, which lands without anyone at the host.
      document.getElementById('unattended-right-files').click();
      document.getElementById('setting-auto-files').click();
    })()`);
    s.browser = await launchBrowserIn(s.net, 'operator', s.operatorDisplay.display, s.server);
    s.operator = await openClient(s.browser, s.server);
    collectDialogs(s.operator);
  } catch (error) {
    await stopDesktopSession(s);
    throw error;
  }
  return s;
}

export async function stopDesktopSession(s) {
  await s.browser?.close().catch(() => {});
  await s.pointer?.stop();
  await s.target?.stop();
  await s.app?.stop();
  await s.server?.close();
  await s.animation?.stop();
  await s.hostDisplay?.stop();
  await s.operatorDisplay?.stop();
  await s.net?.close();
}

// Dials the app with its permanent password; resolves once the operator shows its screen.
export async function connect(s) {
  const hostId = await s.app.waitFor('/^\\d{3} \\d{3} \\d{3}$/.test(document.getElementById("local-desk-id").textContent) && document.getElementById("local-desk-id").textContent');
  await credentials(s.operator);
  await dial(s.operator, hostId, PERMANENT);
  await waitForPicture(s.operator).catch(async (error) => {
    throw new Error(`${error.message}\n${await diagnostics(s)}`);
  });
  return hostId;
}

// What both sides showed and logged, for a failure message.
async function diagnostics(s) {
  const operator = await s.operator.evaluate(() => ({
    status: document.getElementById('status-text')?.textContent,
    toasts: [...document.querySelectorAll('#toast-container .toast')].map((t) => t.textContent),
    overlay: document.getElementById('session-overlay')?.classList.contains('active'),
  })).catch((e) => e.message);
  const host = await s.app.evaluate(`({
    status: document.getElementById('status-text')?.textContent,
    toasts: [...document.querySelectorAll('#toast-container .toast')].map((t) => t.textContent),
    banner: document.getElementById('host-session-banner')?.style.display,
  })`).catch((e) => e.message);
  return [
    `operator: ${JSON.stringify(operator)}`,
    `host: ${JSON.stringify(host)}`,
    '--- operator console ---', ...s.operator.logs.slice(-40),
    '--- host app output ---', s.app.output().slice(-6000),
  ].join('\n');
}

export function hostText(s, id) {
  return s.app.evaluate(js`document.getElementById(${id})?.textContent ?? null`);
}

// Where on the operator's page a host screen pixel is drawn.
async function pagePointFor(s, hx, hy) {
  const box = await s.operator.$eval('#remote-video', (v) => ({ ...v.getBoundingClientRect().toJSON(), vw: v.videoWidth, vh: v.videoHeight }));
  const scale = Math.min(box.width / box.vw, box.height / box.vh);
  const left = box.x + (box.width - box.vw * scale) / 2;
  const top = box.y + (box.height - box.vh * scale) / 2;
  return { x: left + ((hx + 0.5) / SCREEN.width) * box.vw * scale, y: top + ((hy + 0.5) / SCREEN.height) * box.vh * scale };
}

// Clicks the typing target through the session, so the host's keys land in it.
export async function focusTypingTarget(s) {
  const cx = TYPING_TARGET.x + TYPING_TARGET.width / 2;
  const cy = TYPING_TARGET.y + TYPING_TARGET.height / 2;
  const p = await pagePointFor(s, cx, cy);
  // Moved again each round, a pixel apart, as a hand would: one move may be thinned out.
  let round = 0;
  let at;
  await waitFor(async () => {
    await s.operator.mouse.move(p.x + (round++ % 2), p.y);
    await new Promise((r) => setTimeout(r, 300));
    at = await s.pointer.read();
    return Math.abs(at.x - cx) <= 3 && Math.abs(at.y - cy) <= 3;
  }, { what: 'X pointer over the typing target', timeout: 30000 }).catch((error) => {
    throw new Error(`${error.message}; pointer at ${JSON.stringify(at)}; operator console:\n${s.operator.logs.slice(-30).join('\n')}`);
  });
  const presses = s.target.events.filter((e) => e.startsWith('press 1 ')).length;
  await s.operator.mouse.down();
  await s.operator.mouse.up();
  await waitFor(() => s.target.events.filter((e) => e.startsWith('press 1 ')).length > presses, { what: 'click on the typing target', timeout: 30000 });
}

// The characters that the typing target received, in order.
export function typed(s) {
  return s.target.events
    .filter((e) => e.startsWith('key '))
    .map((e) => e.split(' ')[2] ?? '')
    .join('');
}

// Shift, Control, Alt and the five buttons; lock states such as Num Lock may stay on.
const HELD_MASK = 0x1 | 0x4 | 0x8 | 0x1f00;

// Waits a little for releases still in flight, then tells what stays held on the host's X server.
export async function held(s, { timeout = 10000 } = {}) {
  let last;
  await waitFor(async () => {
    const { mask, keysDown } = await s.pointer.read();
    last = { buttonsAndModifiers: mask & HELD_MASK, keysDown };
    return last.buttonsAndModifiers === 0 && keysDown === 0;
  }, { timeout, what: 'nothing held' }).catch(() => {});
  return last;
}
