// The desktop app tells a partner what it runs on: a browser host asked for consent reads the
// app's real system in the request.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BROWSERS } from './lib/operator.js';
import { js, operatorCredentials, startDesk } from './lib/desk.js';

for (const kind of BROWSERS) {
  describe(`the app's name for itself, ${kind}`, () => {
    let desk;
    before(async () => {
      desk = await startDesk(kind);
    });
    after(() => desk?.close());

    test('a browser host is asked by "Skarvo Linux Desktop"', async () => {
      const browserHost = await operatorCredentials(desk.operator);
      const appId = await desk.hostId();
      await desk.host(js`(() => {
        document.getElementById('remote-id-input').value = ${browserHost.id};
        document.getElementById('remote-pass-input').value = ${browserHost.passcode};
        document.getElementById('btn-connect').click();
      })()`);
      const request = await desk.operator.waitFor(
        () => document.getElementById('incoming-modal').classList.contains('active') && [
          document.getElementById('incoming-caller-desc').textContent,
          document.getElementById('incoming-caller-name').textContent,
        ],
        null,
        { what: 'the consent request', timeout: 30000 },
      );
      assert.deepEqual(request, [
        `Partner-ID ${appId} ber om å koble til denne maskinen.`,
        'Navnet partneren oppgir om seg selv (ikke bekreftet): «Skarvo Linux Desktop»',
      ]);
      await desk.operator.click('#btn-reject-incoming');
    });
  });
}
