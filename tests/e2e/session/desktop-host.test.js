// Browser operator controlling the desktop app with unattended access: the host's screen in the
// overlay, the pointer, a click and typed keys on the host's X display, and nothing left held.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchDesktopApp } from '../support/desktop-app.js';
import {
  startXvfb, launchBrowser, openClient, collectDialogs, stopAll, waitFor, compileProbe,
  startPointerProbe, startWindowProbe,
} from './lib/processes.js';
import { startServer } from '../support/server.js';
import { credentials, dial, waitForPicture, waitIdle } from './lib/session-flow.js';
import { ENDLESS_ANIMATIONS } from '../support/motion.js';
import { PICTURE_SOURCE, shownColourAt } from '../support/peer-probes.js';

const PERMANENT = 'fast passord 1';
const SCREEN = { width: 1920, height: 1080 };
const TARGET = { x: 1400, y: 700, width: 300, height: 200 };

let hostDisplay;
let operatorDisplay;
let server;
let app;
let browser;
let operator;
let pointer;
let target;

const js = (strings, ...values) => strings.reduce((acc, s, i) => acc + s + (i < values.length ? JSON.stringify(values[i]) : ''), '');

async function hostText(id) {
  return app.evaluate(js`document.getElementById(${id})?.textContent ?? null`);
}

// Where on the operator's page a host screen pixel is drawn.
async function pagePointFor(hx, hy) {
  const box = await operator.$eval('#remote-video', (v) => ({ ...v.getBoundingClientRect().toJSON(), vw: v.videoWidth, vh: v.videoHeight }));
  const scale = Math.min(box.width / box.vw, box.height / box.vh);
  const left = box.x + (box.width - box.vw * scale) / 2;
  const top = box.y + (box.height - box.vh * scale) / 2;
  return { x: left + ((hx + 0.5) / SCREEN.width) * box.vw * scale, y: top + ((hy + 0.5) / SCREEN.height) * box.vh * scale };
}

async function pointAt(hx, hy) {
  const p = await pagePointFor(hx, hy);
  await operator.mouse.move(p.x, p.y);
  return waitFor(async () => {
    const at = await pointer.read();
    return Math.abs(at.x - hx) <= 3 && Math.abs(at.y - hy) <= 3 ? at : null;
  }, { what: `X pointer at ${hx},${hy}` });
}

async function startUnattendedSession() {
  const hostId = await app.waitFor('/^\\d{3} \\d{3} \\d{3}$/.test(document.getElementById("local-desk-id").textContent) && document.getElementById("local-desk-id").textContent');
  await credentials(operator);
  await dial(operator, hostId, PERMANENT);
  await waitForPicture(operator);
  return hostId;
}

async function heldMask() {
  return (await pointer.read()).mask;
}

describe('browser operator controls the desktop app', () => {
  before(async () => {
    hostDisplay = await startXvfb(SCREEN);
    operatorDisplay = await startXvfb();
    server = await startServer();
    const probe = compileProbe();
    app = await launchDesktopApp({ display: hostDisplay.display, env: { SKARVO_SIGNALING_URL: server.wsUrl } });
    pointer = startPointerProbe(probe, hostDisplay.display);
    target = await startWindowProbe(probe, hostDisplay.display, TARGET);

    // Unattended access through the host's own controls.
    await app.waitFor('document.getElementById("status-text").textContent === "Sikker tilkobling (DTLS-SRTP AES-256)"');
    await app.evaluate(js`(() => {
      document.getElementById('toggle-unattended').click();
      document.getElementById('unattended-pass-input').value = ${PERMANENT};
      document.getElementById('btn-save-unattended').click();
      return localStorage.getItem('skarvo_unattended_enabled');
    })()`);

    browser = await launchBrowser(operatorDisplay.display);
    operator = await openClient(browser, server);
    collectDialogs(operator);
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await pointer?.stop();
    await target?.stop();
    await app?.stop();
    await server?.close();
    await stopAll();
    await hostDisplay?.stop();
    await operatorDisplay?.stop();
  });

  test('the host screen, full control, pointer, click and typing reach the X display', async () => {
    const hostId = await startUnattendedSession();
    const opId = await operator.textContent('#local-desk-id');
    assert.deepEqual(
      await operator.$eval('#remote-video', (v) => [v.videoWidth, v.videoHeight]),
      [SCREEN.width, SCREEN.height],
      "the overlay shows the host's whole screen",
    );
    // The page decodes the picture itself, past the engine's jitter buffer, and shows the host's
    // screen as it is: the white window where it is.
    assert.equal(await operator.evaluate(PICTURE_SOURCE), 'page');
    const inWindow = await operator.evaluate(shownColourAt(TARGET.x + TARGET.width / 2, TARGET.y + TARGET.height / 2));
    assert.ok(inWindow.every((v) => v >= 240), `white inside the window: ${inWindow}`);
    assert.equal(await operator.textContent('#session-mode-badge'), 'Full kontroll');
    assert.equal(await hostText('host-session-text'), `Du fjernstyres nå uovervåket av ${opId}.`);
    assert.equal(await operator.textContent('#status-text'), `Sikker økt med ${hostId} (AES-256)`);

    for (const [hx, hy] of [[100, 100], [960, 540], [1800, 1000], [0, 0]]) await pointAt(hx, hy);

    const cx = TARGET.x + TARGET.width / 2;
    const cy = TARGET.y + TARGET.height / 2;
    await pointAt(cx, cy);
    await operator.mouse.down();
    await operator.mouse.up();
    await waitFor(() => target.events.some((e) => e.startsWith('press 1 ')), { what: 'click on the X window' });
    const [, , px, py] = target.events.find((e) => e.startsWith('press 1 ')).split(' ').map(Number);
    assert.ok(Math.abs(px - cx) <= 3 && Math.abs(py - cy) <= 3, `clicked at ${px},${py}`);

    await operator.keyboard.type('skarvo');
    await waitFor(() => typed(target.events) === 'skarvo', { what: `typed word, got "${typed(target.events)}"` });
    assert.ok(!operator.dialogs.length, `no alerts: ${operator.dialogs}`);

    await operator.click('#btn-disconnect');
    await waitIdle(operator);
    await app.waitFor('document.getElementById("host-session-banner").style.display === "none"');
    assert.deepEqual(await app.evaluate(ENDLESS_ANIMATIONS), [], 'the host app animates nothing forever after the session');
    assert.deepEqual(await operator.evaluate(ENDLESS_ANIMATIONS), [], 'nor does the operator page');
  });

  test('nothing stays held: focus loss, the operator ending, and the operator vanishing', async () => {
    const SHIFT = 1;
    const BUTTON1 = 256;
    await startUnattendedSession();
    const { x, y } = await pagePointFor(500, 500);
    await operator.mouse.move(x, y);

    // The operator's window loses the focus while Shift and the button are down.
    await operator.keyboard.down('Shift');
    await operator.mouse.down();
    await waitFor(async () => (await heldMask()) & (SHIFT | BUTTON1), { what: 'held on the host' });
    await operator.evaluate(() => window.dispatchEvent(new Event('blur')));
    await waitFor(async () => ((await heldMask()) & (SHIFT | BUTTON1)) === 0, { what: 'released after blur' });
    await operator.keyboard.up('Shift');
    await operator.mouse.up();

    // The operator ends the session while holding Shift.
    await operator.keyboard.down('Shift');
    await waitFor(async () => (await heldMask()) & SHIFT, { what: 'Shift held' });
    await operator.click('#btn-disconnect');
    await waitFor(async () => ((await heldMask()) & SHIFT) === 0, { what: 'released by the operator ending' });
    await operator.keyboard.up('Shift');
    await waitIdle(operator);

    // The operator's page vanishes while holding Shift and the button: the host lets go itself.
    await startUnattendedSession();
    await operator.mouse.move(x, y);
    await operator.keyboard.down('Shift');
    await operator.mouse.down();
    await waitFor(async () => ((await heldMask()) & (SHIFT | BUTTON1)) === (SHIFT | BUTTON1), { what: 'both held' });
    await operator.context().close();
    await waitFor(async () => ((await heldMask()) & (SHIFT | BUTTON1)) === 0, { what: 'released by the host', timeout: 40000 });
    await app.waitFor('document.getElementById("host-session-banner").style.display === "none"', { timeoutMs: 40000 });
    operator = await openClient(browser, server);
    collectDialogs(operator);
  });
});

// The characters that the probe window received, in order.
function typed(events) {
  return events
    .filter((e) => e.startsWith('key '))
    .map((e) => e.split(' ')[2] ?? '')
    .join('');
}
