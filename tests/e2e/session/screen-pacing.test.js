// A host sends its screen while it changes, however small the change, and nothing while it is
// still; the operator's input brings the picture back at once. The desktop app hears of changes
// from the X server, a browser host compares samples of its capture.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { launchDesktopApp } from '../support/desktop-app.js';
import { startXvfb, launchBrowser, openClient, stopAll, waitFor, compileProbe, startAnimation, sleep } from './lib/processes.js';
import { startServer } from '../support/server.js';
import { KEEP_PEER_CONNECTIONS, SENDER_RATE } from '../support/peer-probes.js';
import { credentials, dial, waitForPicture, startConsentedSession } from './lib/session-flow.js';
import { startTwoBrowsers } from './lib/two-browsers.js';

const PERMANENT = 'fast passord 1';
const SCREEN = { width: 1920, height: 1080 };


// The app's process and every process below it.
function processTree(root) {
  const parents = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      parents.set(pid, readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
    } catch {
      // The process ended while the list was read.
    }
  }
  const tree = [String(root)];
  for (let i = 0; i < tree.length; i++) for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  return tree;
}

let hostDisplay;
let operatorDisplay;
let server;
let app;
let browser;
let operator;
let probe;

// The same course for either kind of host: `hostRate` reads its sender, `display` is its screen.
async function smallChangeHoldsTheRate({ hostRate, display, operator }) {
  const held = () => waitFor(async () => (await hostRate()) === 0, { timeout: 15000, what: 'the host to stop sending' });
  const full = () => waitFor(async () => (await hostRate()) === 60, { timeout: 15000, what: 'the full rate' });
  assert.equal(
    await operator.evaluate(() => window.__pcs.at(-1).getReceivers().find((r) => r.track.kind === 'video').jitterBufferTarget),
    0,
    'the operator shows each frame as soon as it is decoded',
  );
  await held();

  // A 60x60 box changing every frame: too small for the encoder's output to tell it from a still screen.
  const box = startAnimation(probe, display, { x: 40, y: 40, width: 60, height: 60 });
  await full();
  const caps = [];
  for (let i = 0; i < 12; i++) {
    caps.push(await hostRate());
    await sleep(250);
  }
  assert.deepEqual(caps, Array(12).fill(60), 'the full rate held while the box changed');
  const decoded = () => operator.evaluate(async () => {
    for (const s of (await window.__pcs.at(-1).getStats()).values()) if (s.type === 'inbound-rtp' && s.kind === 'video') return s.framesDecoded;
    return 0;
  });
  const before = await decoded();
  await waitFor(async () => (await decoded()) > before + 30, { what: 'the changing box on the operator' });

  await box.stop();
  await held();

  const area = await operator.$eval('#remote-video', (v) => v.getBoundingClientRect().toJSON());
  await operator.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
  await full();
}

describe('the host screen goes out at the rate it changes', () => {
  before(async () => {
    hostDisplay = await startXvfb(SCREEN);
    operatorDisplay = await startXvfb();
    server = await startServer();
    probe = compileProbe();
    app = await launchDesktopApp({ display: hostDisplay.display, env: { SKARVO_SIGNALING_URL: server.wsUrl } });
    await app.waitFor('document.getElementById("status-text").textContent === "Sikker tilkobling (DTLS-SRTP AES-256)"');
    await app.evaluate(`(() => {
      document.getElementById('toggle-unattended').click();
      document.getElementById('unattended-pass-input').value = ${JSON.stringify(PERMANENT)};
      document.getElementById('btn-save-unattended').click();
      return true;
    })()`);
    await app.evaluate(KEEP_PEER_CONNECTIONS);
    browser = await launchBrowser(operatorDisplay.display);
    operator = await openClient(browser, server);
    await operator.evaluate(KEEP_PEER_CONNECTIONS);
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await app?.stop();
    await server?.close();
    await stopAll();
    await hostDisplay?.stop();
    await operatorDisplay?.stop();
  });

  test('a small change holds the full rate, a still screen sends nothing, input wakes the picture', async () => {
    const hostId = await app.waitFor('/^\\d{3} \\d{3} \\d{3}$/.test(document.getElementById("local-desk-id").textContent) && document.getElementById("local-desk-id").textContent');
    await credentials(operator);
    await dial(operator, hostId, PERMANENT);
    await waitForPicture(operator);
    const hooked = processTree(app.pid).filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/maps`, 'utf8').includes('libskarvo_vp8_hints.so');
      } catch {
        return false;
      }
    });
    assert.ok(hooked.length > 0, "the engine's processes carry the encoder hook");
    await smallChangeHoldsTheRate({ hostRate: () => app.evaluate(SENDER_RATE), display: hostDisplay.display, operator });
  });
});

describe('a browser host', () => {
  let rig;
  before(async () => {
    rig = await startTwoBrowsers();
    probe = compileProbe();
    for (const page of [rig.operator, rig.host]) await page.evaluate(KEEP_PEER_CONNECTIONS);
  });
  after(() => rig?.close());

  test('sees a small change in its capture and holds the full rate while it lasts', async () => {
    await startConsentedSession(rig.operator, rig.host);
    await smallChangeHoldsTheRate({ hostRate: () => rig.host.evaluate(SENDER_RATE), display: rig.displays[1].display, operator: rig.operator });
  });
});
