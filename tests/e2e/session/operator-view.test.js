// The operator's session view: keys typed for the host act only on the host, the session
// toolbar stays reachable with the drawer open, and a still host screen is not sent.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { sleep, waitFor } from './lib/processes.js';
import { startTwoBrowsers } from './lib/two-browsers.js';
import { credentials, startConsentedSession } from './lib/session-flow.js';

// What the host's page receives on its control channel, and its peer connections.
async function recordControlMessages(page) {
  await page.context().addInitScript(() => {
    window.__control = [];
    window.__pcs = [];
    const Native = window.RTCPeerConnection;
    window.RTCPeerConnection = class extends Native {
      constructor(...args) {
        super(...args);
        window.__pcs.push(this);
        this.addEventListener('datachannel', ({ channel }) => {
          if (channel.label === 'skarvo-control') channel.addEventListener('message', (m) => window.__control.push(JSON.parse(m.data)));
        });
      }
    };
  });
  await page.reload();
}

describe('operator session view', () => {
  let rig;
  let server;
  let operator;
  let host;

  before(async () => {
    rig = await startTwoBrowsers();
    ({ server, operator, host } = rig);
    await recordControlMessages(host);
    await credentials(host);
    await startConsentedSession(operator, host);
  });

  after(() => rig?.close());

  test('Space and Enter right after Connect reach the host and the session goes on', async () => {
    assert.notEqual(await operator.evaluate(() => document.activeElement?.id), 'btn-connect', 'focus left the dial controls');
    for (const key of ['Space', 'Enter']) await operator.keyboard.press(key);
    await sleep(2500);
    const keys = await host.evaluate(() => window.__control.filter((m) => m.type.startsWith('key')).map((m) => `${m.type}:${m.code}`));
    assert.deepEqual(keys, ['keydown:Space', 'keyup:Space', 'keydown:Enter', 'keyup:Enter']);
    assert.equal(await operator.$eval('#session-overlay', (o) => o.classList.contains('active')), true);
    assert.match(await operator.textContent('#status-text'), /^Sikker økt med /, 'still in the same session');
    assert.equal(await host.$eval('#host-session-banner', (b) => b.style.display), 'flex');
    assert.equal(server.log().match(/dial .* passed/g)?.length, 1, 'no second dial');
    assert.deepEqual(operator.dialogs, []);
  });

  test("typing into the chat field types there only, and Tab moves the page's own focus", async () => {
    const keysAtHost = () => host.evaluate(() => window.__control.filter((m) => m.type.startsWith('key')).length);
    const before = await keysAtHost();
    await operator.click('#btn-toggle-chat');
    await operator.waitForFunction(() => document.activeElement?.id === 'chat-input');
    await operator.keyboard.type('hei du');
    await operator.keyboard.press('Tab');
    assert.equal(await operator.inputValue('#chat-input'), 'hei du');
    assert.equal(await operator.evaluate(() => document.activeElement?.id), 'btn-send-chat');
    await sleep(500);
    assert.equal(await keysAtHost(), before, 'no key of the chat field reached the host');
    await operator.fill('#chat-input', '');
    await operator.click('#btn-toggle-chat'); // closes the drawer again
  });

  test('every toolbar button stays visible and clickable with the drawer open', async () => {
    const buttons = ['btn-toggle-chat', 'btn-toggle-files', 'btn-toggle-clipboard', 'btn-fullscreen', 'btn-disconnect'];
    await operator.click('#btn-toggle-files');
    await operator.waitForSelector('#session-drawer.active');
    for (const width of [880, 1280, 1920]) {
      await operator.setViewportSize({ width, height: 800 });
      await sleep(400); // the drawer slides in
      const blocked = await operator.evaluate((ids) => {
        const out = [];
        for (const id of ids) {
          const r = document.getElementById(id).getBoundingClientRect();
          const x = r.left + r.width / 2;
          const y = r.top + r.height / 2;
          const hit = document.elementFromPoint(x, y);
          const visible = r.width > 0 && r.left >= 0 && r.right <= window.innerWidth;
          if (!visible || !hit?.closest(`#${id}`)) out.push(`${id} (hit ${hit?.id || hit?.className})`);
        }
        return out;
      }, buttons);
      assert.deepEqual(blocked, [], `at ${width} px`);
    }
    await operator.setViewportSize({ width: 1280, height: 800 });
  });

  test('a still host screen is not sent until the operator moves the mouse', async () => {
    const cappedRate = () =>
      host.evaluate(() => {
        const sender = window.__pcs.at(-1).getTransceivers().find((t) => t.receiver.track?.kind === 'video').sender;
        if (!sender.track) return { held: true };
        return { fps: sender.getParameters().encodings[0].maxFramerate, track: sender.track.getSettings().frameRate };
      });
    // Nothing changes on the host's display now; its samples of the screen stay the same and the
    // track is taken off the sender.
    await waitFor(async () => (await cappedRate()).held, { timeout: 60000, what: 'the held screen track' }).catch(
      async (err) => {
        throw new Error(`${err.message}: ${JSON.stringify(await cappedRate())}; host log: ${host.logs.filter((l) => /pacing|rate|sampl/i.test(l)).join(' | ')}`);
      },
    );

    // A quick sweep: however the moves are spaced out, the last position reaches the host.
    const box = await operator.$eval('#remote-video', (v) => v.getBoundingClientRect().toJSON());
    await operator.mouse.move(box.x + box.width / 3, box.y + box.height / 3);
    await operator.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 25 });
    await waitFor(async () => {
      const rate = await cappedRate();
      return rate.fps === 60 && rate.track === 60;
    }, { what: 'the full rate on the sender and the capture after input' });
    const lastMove = () => host.evaluate(() => window.__control.filter((m) => m.type === 'mousemove').at(-1));
    await waitFor(async () => {
      const move = await lastMove();
      return Math.abs(move?.x - 0.5) < 0.01 && Math.abs(move?.y - 0.5) < 0.01;
    }, { what: 'the last position on the host' });
    assert.equal(await operator.$eval('#session-overlay', (o) => o.classList.contains('active')), true);
  });
});
