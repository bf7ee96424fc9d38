// The page at the sizes people use, from a phone to a large screen: nothing overlaps or runs off
// the screen and nothing scrolls sideways, at the desk and in a session; the remote picture fits
// beside the open drawer and a press on it lands where it shows. Screenshots go to the artifacts.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifactsSubdir } from '../support/paths.js';
import { BROWSERS } from './lib/operator.js';
import { startDesk, waitFor } from './lib/desk.js';
import { layoutProblems } from './lib/layout.js';

const SIZES = [
  { name: '800', width: 800, height: 700 },
  { name: '1280', width: 1280, height: 800 },
  { name: '1920', width: 1920, height: 1080 },
  { name: 'phone', width: 390, height: 844 },
];
const HOST_TARGET = { x: 1560, y: 380, width: 300, height: 300 }; // on the right part of the host's screen

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

for (const kind of BROWSERS) {
  describe(`layout, ${kind}`, () => {
    let desk;
    const shots = artifactsSubdir('desk-layout');
    const setSize = async ({ width, height }) => {
      const raw = desk.operator.raw;
      if (kind === 'chromium') await raw.setViewportSize({ width, height });
      else await raw.setViewport({ width, height });
      await desk.operator.waitFor(([w, h]) => innerWidth === w && innerHeight === h, [width, height], { what: 'the new size' });
      await sleep(400); // transitions and the fade-in settle
    };
    const check = async (size, scope, label) => {
      await desk.operator.screenshot(path.join(shots, `${kind}-${label}-${size.name}.png`));
      const problems = await desk.operator.evaluate(layoutProblems, scope);
      assert.deepEqual(problems, [], `${label} at ${size.width}x${size.height}`);
    };

    before(async () => {
      desk = await startDesk(kind);
      await desk.enableUnattended();
    });
    after(() => desk?.close());

    test('the desk at each size', async () => {
      await desk.operatorId();
      for (const size of SIZES) {
        await setSize(size);
        await check(size, 'body', 'desk');
      }
    });

    test('a session at each size, with and without the drawer; presses land where the picture shows them', async () => {
      await setSize(SIZES[1]);
      await desk.startSession();
      const target = await desk.openHostWindow(HOST_TARGET);
      const { operator } = desk;
      for (const size of SIZES) {
        await setSize(size);
        await check(size, '#session-overlay', 'session');

        await operator.click('#btn-toggle-chat');
        await sleep(500); // the drawer slides in
        await check(size, '#session-drawer', 'session-drawer');
        await check(size, '.overlay-toolbar', 'session-drawer-toolbar');
        const boxes = await operator.evaluate(() => {
          const box = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
          const v = document.getElementById('remote-video');
          return { video: box('remote-video'), drawer: box('session-drawer'), vw: v.videoWidth, vh: v.videoHeight };
        });
        const narrow = size.width <= 600;
        if (narrow) assert.ok(boxes.video.bottom <= boxes.drawer.top + 1, `picture above the drawer at ${size.name}: ${JSON.stringify(boxes)}`);
        else assert.ok(boxes.video.right <= boxes.drawer.left + 1, `picture beside the drawer at ${size.name}: ${JSON.stringify(boxes)}`);

        // A press on the right part of the picture reaches that pixel of the host.
        const hx = HOST_TARGET.x + 150;
        const hy = HOST_TARGET.y + 150;
        const p = await desk.pointAt(hx, hy);
        const under = await operator.evaluate(([x, y]) => document.elementFromPoint(x, y)?.id, [p.x, p.y]);
        assert.equal(under, 'remote-video', `the picture is what lies under the press at ${size.name}`);
        const before = target.events.length;
        await operator.clickAt(p.x, p.y);
        const press = await waitFor(() => target.events.slice(before).find((e) => e.startsWith('press 1 ')), { what: 'the press on the host' });
        const [, , x, y] = press.split(' ').map(Number);
        // One picture pixel spans several host pixels when the picture is shrunk.
        const tolerance = Math.ceil(boxes.vw / (boxes.video.right - boxes.video.left)) + 3;
        assert.ok(Math.abs(x - hx) <= tolerance && Math.abs(y - hy) <= tolerance, `pressed at ${x},${y}, wanted ${hx},${hy} at ${size.name}`);

        await operator.click('#btn-close-drawer');
        await sleep(500);
      }
      await setSize(SIZES[1]);
      await operator.click('#btn-disconnect');
      await desk.waitIdle();
    });
  });
}
