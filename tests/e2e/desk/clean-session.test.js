// Each session starts with an empty drawer: one partner's chat, files and unread count never show
// in a session with another.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BROWSERS } from './lib/operator.js';
import { startDesk, operatorCredentials, waitForPicture, PERMANENT_PASSWORD } from './lib/desk.js';

// Runs in a page: what its drawer holds.
function drawerContents() {
  const badge = document.getElementById('chat-unread-badge');
  const hostBadge = document.getElementById('host-chat-unread-badge');
  return {
    bubbles: [...document.querySelectorAll('#chat-messages .chat-bubble .chat-text')].map((b) => b.textContent),
    emptyChat: Boolean(document.querySelector('#chat-messages .chat-empty, #chat-messages .chat-empty-state')),
    cards: [...document.querySelectorAll('#files-list .file-card .file-name')].map((n) => n.textContent),
    filesNotice: document.getElementById('files-empty-notice')?.style.display !== 'none',
    clipboard: document.getElementById('clipboard-preview').value,
    unread: [badge, hostBadge].map((b) => (b.style.display === 'none' ? 0 : b.textContent)),
  };
}

const CLEAN = { bubbles: [], emptyChat: true, cards: [], filesNotice: true, clipboard: '', unread: [0, 0] };

for (const kind of BROWSERS) {
  describe(`a new session's drawer, ${kind}`, () => {
    let desk;
    before(async () => {
      desk = await startDesk(kind);
      await desk.enableUnattended();
    });
    after(() => desk?.close());

    const hostDrawer = () => desk.host(`(${drawerContents})()`);

    test("chat, files and the unread count stay with the session they came from", async () => {
      const first = desk.operator;
      await desk.startSession();

      // The operator writes; the host answers with a message and a file.
      await first.click('#btn-toggle-chat');
      await first.type('hemmelig for verten');
      await first.press('Enter');
      await desk.hostWaitFor('document.querySelectorAll("#chat-messages .chat-bubble.partner").length === 1');
      await desk.host(`(() => {
        const input = document.getElementById('chat-input');
        input.value = 'svar fra verten';
        document.getElementById('chat-input-form').requestSubmit();
        const files = new DataTransfer();
        files.items.add(new File(['innhold'], 'notat.txt', { type: 'text/plain' }));
        const picker = document.getElementById('file-input-elem');
        picker.files = files.files;
        picker.dispatchEvent(new Event('change'));
      })()`);
      // A file from the partner waits for this side's yes.
      await first.waitFor(() => Boolean(document.querySelector('#files-list .btn-accept-file')), null, { what: 'the offered file' });
      await first.click('#files-list .btn-accept-file');
      await first.waitFor(() => document.querySelector('#files-list .file-card .file-status')?.textContent === 'Mottatt', null, {
        what: 'the file on the operator',
      });
      const hostAfterFirst = await hostDrawer();
      assert.deepEqual(hostAfterFirst.bubbles, ['hemmelig for verten', 'svar fra verten']);
      assert.deepEqual(hostAfterFirst.cards, ['notat.txt']);
      assert.equal(hostAfterFirst.unread[1], '1', "the host's badge counts the unread message");
      await first.click('#btn-disconnect');
      await desk.waitIdle();
      assert.deepEqual((await hostDrawer()).bubbles, ['hemmelig for verten', 'svar fra verten'], 'kept to read after the session');

      // Another operator dials in: the host's drawer starts empty.
      const second = await desk.browser.openClient(desk.server);
      await operatorCredentials(second);
      await second.fill('#remote-id-input', await desk.hostId());
      await second.fill('#remote-pass-input', PERMANENT_PASSWORD);
      await second.click('#btn-connect');
      await waitForPicture(second);
      await desk.hostWaitFor('document.getElementById("host-session-banner").style.display === "flex"');
      assert.deepEqual(await hostDrawer(), CLEAN);
      await second.click('#btn-disconnect');
      await second.close();
      await desk.waitIdle();

      // The first operator's next session starts empty as well.
      await desk.startSession();
      assert.deepEqual(await first.evaluate(drawerContents), CLEAN);
      assert.deepEqual(first.dialogs, []);
      await first.click('#btn-disconnect');
      await desk.waitIdle();
    });
  });
}
