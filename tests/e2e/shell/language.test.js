// The app's engine speaks Norwegian like its page: its own messages (form validation), its times
// and numbers and the language it reports, whatever the system's locale.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { startXvfb } from '../support/xvfb.js';
import { launchDesktopApp } from '../support/desktop-app.js';

let xvfb;
let app;

before(async () => {
  xvfb = await startXvfb();
  // An English system, as on most servers and in containers.
  app = await launchDesktopApp({ display: xvfb.display, env: { LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', LANGUAGE: 'en' } });
});

after(async () => {
  await app?.stop();
  await xvfb?.stop();
});

// Where an element of the page is, in the window's own coordinates.
const centreOf = (id) =>
  app.evaluate(`(() => { const r = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);

async function click(id) {
  const { x, y } = await centreOf(id);
  for (const type of ['mousePressed', 'mouseReleased']) {
    await app.client.Input.dispatchMouseEvent({ type, x, y, button: 'left', clickCount: 1 });
  }
}

test('the engine reports Norwegian and formats times and numbers the Norwegian way', async () => {
  const seen = await app.evaluate(`({
    language: navigator.language,
    time: new Date(2027, 0, 4, 15, 6).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }),
    number: (500.5).toLocaleString(),
  })`);
  assert.deepEqual(seen, { language: 'nb-NO', time: '15:06', number: '500,5' });
});

test("the engine's own validation message for a bad e-mail address is Norwegian", async () => {
  await click('btn-auth-user');
  await app.waitFor('document.getElementById("auth-modal").classList.contains("active")');
  await click('login-email');
  await app.client.Input.insertText({ text: 'abc' });
  await click('btn-submit-login');
  const message = await app.evaluate('document.getElementById("login-email").validationMessage');
  assert.match(message, /«@».*e-postadressen/, message);
});
