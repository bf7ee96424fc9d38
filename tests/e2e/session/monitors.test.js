// A desktop-app host with several monitors (one Xvfb screen split by xrandr): the operator picks
// each one, sees its content, and the pointer lands where it is aimed on that monitor; the choice
// is kept for the partner, the host's own switch steps through them, and monitors that go or
// come mid-session are followed.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { artifactsSubdir } from '../support/paths.js';
import { launchDesktopApp } from '../support/desktop-app.js';
import {
  startXvfb, launchBrowser, openClient, collectDialogs, stopAll, waitFor, compileProbe,
  startPointerProbe, startWindowProbe,
} from './lib/processes.js';
import { startServer } from '../support/server.js';
import { credentials, dial, waitForPicture, waitIdle, waitForToast } from './lib/session-flow.js';

const PERMANENT = 'fast passord 1';
const SCREEN = { width: 3840, height: 1200 };
const COLOURS = ['ff0000', '00ff00', '0000ff'];

// A leading '*' names the primary.
const LAYOUTS = {
  'side by side, different heights': [
    { name: '*LEFT', x: 0, y: 0, width: 1920, height: 1200 },
    { name: 'RIGHT', x: 1920, y: 0, width: 1920, height: 1080 },
  ],
  stacked: [
    { name: '*TOP', x: 0, y: 0, width: 1920, height: 600 },
    { name: 'BOTTOM', x: 0, y: 600, width: 1280, height: 600 },
  ],
  three: [
    { name: '*A', x: 0, y: 0, width: 1280, height: 1024 },
    { name: 'B', x: 1280, y: 0, width: 1280, height: 1200 },
    { name: 'C', x: 2560, y: 480, width: 1280, height: 720 },
  ],
  'primary not leftmost': [
    { name: 'SIDE', x: 0, y: 120, width: 1920, height: 1080 },
    { name: '*MAIN', x: 1920, y: 0, width: 1920, height: 1200 },
  ],
};

let hostDisplay;
let operatorDisplay;
let server;
let app;
let browser;
let operator;
let pointer;
let probe;
let windows = [];
const appConsole = [];

const js = (strings, ...values) => strings.reduce((acc, s, i) => acc + s + (i < values.length ? JSON.stringify(values[i]) : ''), '');
const plainName = (m) => m.name.replace(/^\*/, '');
const label = (m) => `${plainName(m)} (${m.width}×${m.height})${m.name.startsWith('*') ? ' – hovedskjerm' : ''}`;

function xrandr(...args) {
  return execFileSync('xrandr', args, { env: { ...process.env, DISPLAY: hostDisplay.display }, encoding: 'utf8' });
}

// Replaces the screen's monitors; the first takes the screen's output, which retires the
// server's own whole-screen monitor.
function setLayout(monitors) {
  const names = [...xrandr('--listmonitors').matchAll(/^\s*\d+: [+*]*(\S+)/gm)].map((m) => m[1]);
  for (const name of names) if (name !== 'screen') xrandr('--delmonitor', name);
  monitors.forEach((m, i) => {
    xrandr('--setmonitor', m.name, `${m.width}/500x${m.height}/300+${m.x}+${m.y}`, i === 0 ? 'screen' : 'none');
  });
}

// A window of its own colour in the middle of each monitor.
async function paintMonitors(monitors) {
  await Promise.all(windows.map((w) => w.stop()));
  windows = await Promise.all(
    monitors.map((m, i) =>
      startWindowProbe(probe, hostDisplay.display, {
        x: m.x + m.width / 2 - 150,
        y: m.y + m.height / 2 - 150,
        width: 300,
        height: 300,
        colour: COLOURS[i],
      }),
    ),
  );
}

async function pickerLabels() {
  return operator.$$eval('#monitor-picker option', (options) => options.map((o) => o.textContent));
}

async function waitForPicker(monitors) {
  const wanted = ['Alle skjermer', ...monitors.map(label)].sort();
  await waitFor(async () => JSON.stringify((await pickerLabels()).sort()) === JSON.stringify(wanted), {
    what: `the picker listing ${wanted}`,
    timeout: 20000,
  });
}

async function pictureSize() {
  return operator.$eval('#remote-video', (v) => [v.videoWidth, v.videoHeight]);
}

async function waitForPictureSize(width, height) {
  await waitFor(async () => {
    const [w, h] = await pictureSize();
    return w === width && h === height;
  }, { what: `a ${width}x${height} picture, got ${await pictureSize()}`, timeout: 20000 });
}

// The whole desktop comes at most at the size the engine gives a screen: its shape is what counts.
async function waitForWholeDesktop() {
  await waitFor(async () => {
    const [w, h] = await pictureSize();
    return h > 0 && Math.abs(w / h - SCREEN.width / SCREEN.height) < 0.02;
  }, { what: `the whole desktop in the picture, got ${await pictureSize()}`, timeout: 20000 });
}

// The colour the operator sees at a fraction of the picture.
async function colourAt(fx, fy) {
  return operator.$eval('#remote-video', (v, [x, y]) => {
    const canvas = document.createElement('canvas');
    canvas.width = v.videoWidth;
    canvas.height = v.videoHeight;
    const g = canvas.getContext('2d');
    g.drawImage(v, 0, 0);
    return [...g.getImageData(Math.round(x * v.videoWidth), Math.round(y * v.videoHeight), 1, 1).data.slice(0, 3)];
  }, [fx, fy]);
}

const near = (rgb, hex) => rgb.every((c, i) => Math.abs(c - parseInt(hex.slice(2 * i, 2 * i + 2), 16)) <= 48);

// Where on the operator's page a fraction of the picture is drawn.
async function pagePoint(fx, fy) {
  const box = await operator.$eval('#remote-video', (v) => ({ ...v.getBoundingClientRect().toJSON(), vw: v.videoWidth, vh: v.videoHeight }));
  const scale = Math.min(box.width / box.vw, box.height / box.vh);
  const left = box.x + (box.width - box.vw * scale) / 2;
  const top = box.y + (box.height - box.vh * scale) / 2;
  return { x: left + fx * box.vw * scale, y: top + fy * box.vh * scale };
}

// The operator moves to a fraction of the picture; the X pointer is at that place of `area`.
async function pointAt(fx, fy, area) {
  const p = await pagePoint(fx, fy);
  // Toasts and the toolbar float over the picture and keep the pointer for the operator's page.
  await waitFor(() => operator.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.id, p).then((id) => id === 'remote-video'), {
    what: `the picture, not what floats over it, at ${fx},${fy}`,
  });
  await operator.mouse.move(p.x, p.y);
  const hx = area.x + fx * (area.width - 1);
  const hy = area.y + fy * (area.height - 1);
  return waitFor(async () => {
    const at = await pointer.read();
    return Math.abs(at.x - hx) <= 3 && Math.abs(at.y - hy) <= 3 ? at : null;
  }, { what: `X pointer at ${hx},${hy} for ${fx},${fy} of the picture; at ${JSON.stringify(await pointer.read())}` });
}

async function showAndCheck(monitor, index) {
  await operator.selectOption('#monitor-picker', { label: label(monitor) });
  await waitForPictureSize(monitor.width, monitor.height);
  await waitFor(async () => near(await colourAt(0.5, 0.5), COLOURS[index]), {
    what: `${plainName(monitor)}'s colour ${COLOURS[index]} in the picture, got ${await colourAt(0.5, 0.5)}`,
  });
  // Across at 10, 50 and 90 %, and down as far as the toolbar above the picture allows.
  for (const [fx, fy] of [[0.1, 0.5], [0.5, 0.5], [0.9, 0.5], [0.1, 0.9], [0.9, 0.2], [0.5, 0.9]]) await pointAt(fx, fy, monitor);
  // A click in the middle reaches that monitor's window, where it was aimed.
  const events = windows[index].events;
  const before = events.length;
  await pointAt(0.5, 0.5, monitor);
  await operator.mouse.down();
  await operator.mouse.up();
  await waitFor(() => events.slice(before).some((e) => e.startsWith('press 1 ')), { what: `a click on ${plainName(monitor)}` });
  const [, , px, py] = events.slice(before).find((e) => e.startsWith('press 1 ')).split(' ').map(Number);
  const cx = monitor.x + (monitor.width - 1) / 2;
  const cy = monitor.y + (monitor.height - 1) / 2;
  assert.ok(Math.abs(px - cx) <= 3 && Math.abs(py - cy) <= 3, `${plainName(monitor)}: clicked at ${px},${py}, aimed at ${cx},${cy}`);
}

async function startUnattendedSession() {
  const hostId = await app.waitFor('/^\\d{3} \\d{3} \\d{3}$/.test(document.getElementById("local-desk-id").textContent) && document.getElementById("local-desk-id").textContent');
  await credentials(operator);
  await dial(operator, hostId, PERMANENT);
  await waitForPicture(operator);
  return hostId;
}

async function endSession() {
  await operator.click('#btn-disconnect');
  await waitIdle(operator);
  await app.waitFor('document.getElementById("host-session-banner").style.display === "none"');
}

describe('a host with several monitors', () => {
  before(async () => {
    hostDisplay = await startXvfb(SCREEN);
    operatorDisplay = await startXvfb();
    server = await startServer();
    probe = compileProbe();
    setLayout(LAYOUTS['side by side, different heights']);
    app = await launchDesktopApp({ display: hostDisplay.display, env: { SKARVO_SIGNALING_URL: server.wsUrl } });
    app.client.on('Runtime.consoleAPICalled', (e) => {
      appConsole.push(`${e.type}: ${e.args.map((a) => a.value ?? a.description).join(' ')}`);
    });
    pointer = startPointerProbe(probe, hostDisplay.display);

    await app.waitFor('document.getElementById("status-text").textContent === "Sikker tilkobling (DTLS-SRTP AES-256)"');
    await app.evaluate(js`(() => {
      document.getElementById('toggle-unattended').click();
      document.getElementById('unattended-pass-input').value = ${PERMANENT};
      document.getElementById('btn-save-unattended').click();
    })()`);

    browser = await launchBrowser(operatorDisplay.display);
    operator = await openClient(browser, server);
    collectDialogs(operator);
  });

  after(async () => {
    // The app's console, for a failure's cause.
    if (app) await fs.writeFile(path.join(artifactsSubdir(), 'monitors-app.log'), `${appConsole.join('\n')}\n${app.output()}`);
    await browser?.close().catch(() => {});
    await Promise.all(windows.map((w) => w.stop()));
    await pointer?.stop();
    await app?.stop();
    await server?.close();
    await stopAll();
    await hostDisplay?.stop();
    await operatorDisplay?.stop();
  });

  test('the operator picks each monitor of each layout, sees it, and points and clicks on it', async () => {
    await startUnattendedSession();
    // Until the operator chooses, the picture is the primary monitor, mapped as such.
    const primary = LAYOUTS['side by side, different heights'][0];
    await waitForPictureSize(primary.width, primary.height);
    await waitFor(async () => (await operator.$eval('#monitor-picker', (p) => !p.hidden && p.selectedOptions[0]?.textContent)) === label(primary), {
      what: 'the picker shown on the primary',
    });
    for (const f of [0.1, 0.9]) await pointAt(f, 0.5, primary);

    for (const [name, monitors] of Object.entries(LAYOUTS)) {
      await test(name, async () => {
        setLayout(monitors);
        await paintMonitors(monitors);
        await waitForPicker(monitors);
        for (const [i, monitor] of monitors.entries()) await showAndCheck(monitor, i);
        await operator.selectOption('#monitor-picker', { label: 'Alle skjermer' });
        await waitForWholeDesktop();
        for (const [fx, fy] of [[0.1, 0.5], [0.9, 0.9]]) await pointAt(fx, fy, { x: 0, y: 0, ...SCREEN });
      });
    }
    assert.deepEqual(operator.dialogs, []);
    await endSession();
  });

  test('the choice is kept for the partner, the host switches itself, and a monitor that goes or comes is followed', async () => {
    const monitors = LAYOUTS['side by side, different heights'];
    const [left, right] = monitors;
    setLayout(monitors);
    await paintMonitors(monitors);
    await startUnattendedSession();
    await waitForPicker(monitors);
    await operator.selectOption('#monitor-picker', { label: label(right) });
    await waitForPictureSize(right.width, right.height);
    await endSession();

    // The next session with this partner opens on the same monitor.
    await startUnattendedSession();
    await waitForPictureSize(right.width, right.height);
    await pointAt(0.5, 0.5, right);
    assert.equal(await operator.$eval('#monitor-picker', (p) => p.selectedOptions[0]?.textContent), label(right));

    // The host's own switch: the next monitor along, then all of them; the picker follows.
    await app.evaluate('document.getElementById("btn-host-switch-screen").click()');
    await waitForWholeDesktop();
    await waitFor(async () => (await operator.$eval('#monitor-picker', (p) => p.selectedOptions[0]?.textContent)) === 'Alle skjermer', {
      what: 'the picker on all monitors',
    });
    await app.evaluate('document.getElementById("btn-host-switch-screen").click()');
    await waitForPictureSize(left.width, left.height);
    await pointAt(0.9, 0.9, left);

    // The monitor shown is unplugged: back to the primary, and the operator is told.
    await operator.selectOption('#monitor-picker', { label: label(right) });
    await waitForPictureSize(right.width, right.height);
    xrandr('--delmonitor', 'RIGHT');
    await waitForToast(operator, 'Skjermen «RIGHT» er ikke lenger tilkoblet. Viser hovedskjermen.');
    await waitForPictureSize(left.width, left.height);
    await pointAt(0.9, 0.5, left);
    await waitFor(async () => (await operator.$eval('#monitor-picker', (p) => p.hidden)), { what: 'one monitor left: no picker' });

    // It comes back: the picker lists it again and it can be shown.
    xrandr('--setmonitor', 'RIGHT', '1920/500x1080/300+1920+0', 'none');
    await waitForPicker(monitors);
    await showAndCheck(right, 1);
    assert.deepEqual(operator.dialogs, []);
    await endSession();
  });
});
