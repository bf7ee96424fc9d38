// The browser's own video controls take none of the operator's input: a click where Firefox puts
// its Picture-in-Picture button, and a right-click, reach the host like any other.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BROWSERS } from './lib/operator.js';
import { startDesk, waitFor } from './lib/desk.js';

// Along the right edge of the host's screen: Firefox draws its Picture-in-Picture button at the
// picture's right edge two thirds down, and the button that hides it higher up, at the very edge.
const EDGE_WINDOW = { x: 1500, y: 450, width: 420, height: 400 };
const TOGGLE = { x: 1740, y: 750 };
const HIDE_TOGGLE = { x: 1894, y: 540 };

for (const kind of BROWSERS) {
  describe(`the remote picture's own controls, ${kind}`, () => {
    let desk;
    before(async () => {
      desk = await startDesk(kind);
      await desk.enableUnattended();
    });
    after(() => desk?.close());

    test("clicks at the picture's right edge and right-clicks reach the host", async () => {
      await desk.startSession();
      const win = await desk.openHostWindow(EDGE_WINDOW);
      const { operator } = desk;
      const presses = (button) => win.events.filter((e) => e.startsWith(`press ${button} `)).length;
      await operator.evaluate(() => {
        window.__menus = [];
        window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
      });

      // The pointer comes in over the picture, as a hand on the mouse does, and clicks where the
      // browser's buttons show.
      await desk.pointAt(960, 540);
      for (const hx of [1400, 1600, 1700]) await desk.pointAt(hx, TOGGLE.y);
      let clicks = 0;
      for (const spot of [TOGGLE, HIDE_TOGGLE]) {
        const p = await desk.pointAt(spot.x, spot.y);
        await operator.clickAt(p.x, p.y);
        clicks += 1;
        await waitFor(() => presses(1) === clicks, { what: `the click at ${spot.x},${spot.y} on the host, got ${win.events.join(' | ')}` });
      }

      const edge = await desk.pointAt(TOGGLE.x, TOGGLE.y);
      await operator.clickAt(edge.x, edge.y, { button: 'right' });
      await waitFor(() => presses(3) === 1, { what: 'the right-click on the host' });
      // Had a menu opened, this click would only have closed it.
      const inner = await desk.pointAt(1600, 600);
      await operator.clickAt(inner.x, inner.y);
      await waitFor(() => presses(1) === clicks + 1, { what: `the click after the right-click, got ${win.events.join(' | ')}` });
      assert.deepEqual(await operator.evaluate(() => window.__menus), [true], "the browser's own menu was kept shut");
      assert.equal(await operator.evaluate(() => document.pictureInPictureElement ?? null), null);

      await operator.click('#btn-disconnect');
      await desk.waitIdle();
    });
  });
}
