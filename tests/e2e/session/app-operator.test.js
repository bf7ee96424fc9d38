// The desktop app as the operator: it dials another desktop app and shows its screen, decoded in
// its own page as each frame arrives.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchDesktopApp } from '../support/desktop-app.js';
import { startXvfb, stopAll, waitFor, compileProbe, startWindowProbe } from './lib/processes.js';
import { startServer } from '../support/server.js';
import { READY_TEXT } from './lib/session-flow.js';
import { PICTURE_SOURCE, shownColourAt } from '../support/peer-probes.js';

const PERMANENT = 'fast passord 1';
const SCREEN = { width: 1920, height: 1080 };
const TARGET = { x: 1400, y: 700, width: 300, height: 200 };

const js = (strings, ...values) => strings.reduce((acc, s, i) => acc + s + (i < values.length ? JSON.stringify(values[i]) : ''), '');

// A click as the user makes it: press and release at the element's centre.
async function clickOn(app, id) {
  const box = await app.evaluate(js`(() => { const r = document.getElementById(${id}).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
  for (const type of ['mousePressed', 'mouseReleased']) {
    await app.client.Input.dispatchMouseEvent({ type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
  }
}

async function typeInto(app, id, text) {
  await clickOn(app, id);
  await app.client.Input.insertText({ text });
}

describe('desktop app as the operator', () => {
  let hostDisplay;
  let operatorDisplay;
  let server;
  let host;
  let operator;
  let target;

  before(async () => {
    hostDisplay = await startXvfb(SCREEN);
    operatorDisplay = await startXvfb(SCREEN);
    server = await startServer();
    host = await launchDesktopApp({ display: hostDisplay.display, env: { SKARVO_SIGNALING_URL: server.wsUrl } });
    operator = await launchDesktopApp({ display: operatorDisplay.display, env: { SKARVO_SIGNALING_URL: server.wsUrl } });
    target = await startWindowProbe(compileProbe(), hostDisplay.display, TARGET);
    await host.waitFor(js`document.getElementById("status-text").textContent === ${READY_TEXT}`);
    await host.evaluate(js`(() => {
      document.getElementById('toggle-unattended').click();
      document.getElementById('unattended-pass-input').value = ${PERMANENT};
      document.getElementById('btn-save-unattended').click();
    })()`);
  });

  after(async () => {
    await operator?.stop();
    await host?.stop();
    await target?.stop();
    await server?.close();
    await stopAll();
    await hostDisplay?.stop();
    await operatorDisplay?.stop();
  });

  test("dials the host and shows its screen, decoded in the operator's page", async () => {
    const hostId = await host.waitFor('/^\\d{3} \\d{3} \\d{3}$/.test(document.getElementById("local-desk-id").textContent) && document.getElementById("local-desk-id").textContent');
    await operator.waitFor(js`document.getElementById("status-text").textContent === ${READY_TEXT}`);
    await typeInto(operator, 'remote-id-input', hostId.replace(/ /g, ''));
    await typeInto(operator, 'remote-pass-input', PERMANENT);
    await clickOn(operator, 'btn-connect');
    await operator.waitFor('(() => { const v = document.getElementById("remote-video"); return v.style.display === "block" && v.videoWidth > 0 && v.currentTime > 0; })()', { timeoutMs: 60000 });

    assert.deepEqual(await operator.evaluate('[document.getElementById("remote-video").videoWidth, document.getElementById("remote-video").videoHeight]'), [SCREEN.width, SCREEN.height]);
    assert.equal(await operator.evaluate(PICTURE_SOURCE), 'page');
    await waitFor(async () => (await operator.evaluate(shownColourAt(TARGET.x + TARGET.width / 2, TARGET.y + TARGET.height / 2))).every((v) => v >= 240), {
      what: "the host's white window in the operator's picture",
    });
    assert.equal(await host.evaluate('document.getElementById("host-session-banner").style.display'), 'flex');
  });
});
