// What the operator types arrives on the host exactly, whatever the host's keyboard layout, at
// full speed right after the layout changed as well as one character at a time; nothing stays
// held. Characters the operator's browser delivers as text rather than as keys (an input method,
// a soft keyboard, a synthetic input event) are typed too.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BROWSERS } from './lib/operator.js';
import { setKeymap, startDesk, typedText, waitFor } from './lib/desk.js';

const HOST_WINDOW = { x: 300, y: 300, width: 500, height: 300 };
const TEXT = 'æøå ÆØÅ +-@€{}[]\\|~^\'"';
const LAYOUTS = ['no', 'de', 'fr', 'us'];

for (const kind of BROWSERS) {
  describe(`typing on the host, ${kind}`, () => {
    let desk;
    let win;
    let expected = '';
    before(async () => {
      desk = await startDesk(kind);
      await desk.enableUnattended();
      await desk.startSession();
      win = await desk.openHostWindow(HOST_WINDOW);
      const p = await desk.pointAt(HOST_WINDOW.x + 100, HOST_WINDOW.y + 100);
      await desk.operator.clickAt(p.x, p.y);
      await waitFor(() => win.events.some((e) => e.startsWith('press 1')), { what: 'the host window clicked' });
    });
    after(() => desk?.close());

    const typedSoFar = (more) => {
      expected += more;
      return desk.waitForTyped(win, expected, { timeout: 20000 });
    };
    const nothingHeld = async () => {
      const { keysDown, mask } = await desk.pointer.read();
      assert.equal(keysDown, 0, 'a key is still down on the host');
      assert.equal(mask & 0xff, 0, 'a modifier is still set on the host');
    };

    for (const layout of LAYOUTS) {
      test(`host layout ${layout}: at full speed just after the change, then one at a time`, async () => {
        expected = typedText(win.events); // each layout on its own, whatever came before
        setKeymap(desk.hostDisplay.display, layout);
        await desk.operator.type(TEXT);
        await typedSoFar(TEXT);
        for (const ch of TEXT) {
          await desk.operator.type(ch);
          await typedSoFar(ch);
        }
        await nothingHeld();
      });
    }

    test('text that comes without key codes is typed as characters', async () => {
      expected = typedText(win.events);
      setKeymap(desk.hostDisplay.display, 'no');
      const { operator } = desk;
      // What an input method or a soft keyboard delivers: a key without a key of its own, then
      // the text as input.
      await operator.evaluate((text) => {
        const field = document.activeElement;
        for (const ch of text) {
          field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Unidentified', keyCode: 229, bubbles: true }));
          field.dispatchEvent(new InputEvent('input', { data: ch, inputType: 'insertText', bubbles: true }));
          field.dispatchEvent(new KeyboardEvent('keyup', { key: 'Unidentified', keyCode: 229, bubbles: true }));
        }
      }, 'ßé€');
      await typedSoFar('ßé€');
      // A composition is typed once, when it ends.
      await operator.evaluate(() => {
        const field = document.activeElement;
        field.dispatchEvent(new CompositionEvent('compositionstart', { data: '', bubbles: true }));
        field.dispatchEvent(new InputEvent('input', { data: 'ñ', inputType: 'insertCompositionText', isComposing: true, bubbles: true }));
        field.dispatchEvent(new CompositionEvent('compositionend', { data: 'ñ', bubbles: true }));
      });
      await typedSoFar('ñ');
      // The browser's own text insertion, as an input method commits it.
      if (kind === 'chromium') await operator.raw.keyboard.insertText('åÅ');
      else for (const ch of 'åÅ') await operator.raw.keyboard.sendCharacter(ch);
      await typedSoFar('åÅ');
      assert.equal(await operator.evaluate(() => document.activeElement.value), '', 'the text stays off the page');
      await nothingHeld();
      assert.equal(typedText(win.events), expected);
    });
  });
}
