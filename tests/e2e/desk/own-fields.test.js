// Keys typed into the operator page's own fields stay on the page; keys meant for the host reach
// the host and do nothing on the page.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BROWSERS } from './lib/operator.js';
import { startDesk } from './lib/desk.js';

const HOST_WINDOW = { x: 200, y: 300, width: 400, height: 300 };

for (const kind of BROWSERS) {
  describe(`the page's own fields, ${kind}`, () => {
    let desk;
    before(async () => {
      desk = await startDesk(kind);
      await desk.enableUnattended();
    });
    after(() => desk?.close());

    test('chat typing never reaches the host, host keys never act on the page', async () => {
      await desk.startSession();
      const win = await desk.openHostWindow(HOST_WINDOW);
      const { operator } = desk;
      const focusHostWindow = async () => {
        const p = await desk.pointAt(HOST_WINDOW.x + 100, HOST_WINDOW.y + 100);
        await operator.clickAt(p.x, p.y);
      };

      await focusHostWindow();
      await operator.type('abc');
      await desk.waitForTyped(win, 'abc');

      // The chat tab puts the focus into its field: what is typed there is a message.
      await operator.click('#btn-toggle-chat');
      await operator.waitFor(() => document.activeElement?.id === 'chat-input', null, { what: 'focus in the chat field' });
      await operator.type('987');
      await operator.press('Enter');
      await operator.waitFor(
        () => [...document.querySelectorAll('#chat-messages .chat-bubble.mine')].some((b) => b.firstChild?.textContent === '987'),
        null,
        { what: 'the chat message on the page' },
      );
      await desk.hostWaitFor('[...document.querySelectorAll("#chat-messages .chat-bubble.partner")].length === 1');

      // Back on the picture: the next keys go to the host, after nothing of the chat's; the keys
      // that start a browser's quick find are the host's too.
      await focusHostWindow();
      await operator.type("x/'y");
      await desk.waitForTyped(win, "abcx/'y");
      assert.equal(await operator.evaluate(() => document.getElementById('chat-input').value), '', 'nothing typed for the host lands in the chat field');

      // A toolbar button that has the focus does not react to keys meant for the host.
      await operator.click('#btn-toggle-files');
      const drawerOpen = () => operator.evaluate(() => document.getElementById('session-drawer').classList.contains('active'));
      assert.equal(await drawerOpen(), true);
      await operator.press('Enter');
      await operator.press(' ');
      await operator.type('z');
      await desk.waitForTyped(win, "abcx/'y z");
      assert.equal(await drawerOpen(), true, 'Enter and Space went to the host, not to the focused button');
      assert.deepEqual(operator.dialogs, []);

      await operator.click('#btn-disconnect');
      await desk.waitIdle();
    });
  });
}
