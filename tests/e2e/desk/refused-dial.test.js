// A dial the host or the server refuses says why, in Norwegian, and puts the operator back at the
// connect form with the partner's ID still in it; it never looks like a connection.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BROWSERS } from './lib/operator.js';
import { startDesk, operatorCredentials, waitFor, waitForPicture, PERMANENT_PASSWORD, READY_TEXT } from './lib/desk.js';

const LEAD = 'Kunne ikke opprette tilkobling: ';

for (const kind of BROWSERS) {
  describe(`a refused dial, ${kind}`, () => {
    let desk;
    before(async () => {
      desk = await startDesk(kind);
      await desk.enableUnattended();
    });
    after(() => desk?.close());

    // The order matters: the wrong passwords of the last cases add up to the lock-out.
    const cases = [
      { name: 'unknown ID', id: () => '999 999 999', password: () => 'x', shown: 'Enheten er ikke tilkoblet.' },
      { name: 'dialling yourself', id: () => desk.operatorId(), password: () => 'x', shown: 'Du kan ikke koble til deg selv.' },
      {
        name: 'consent rejected',
        id: () => desk.hostId(),
        password: () => desk.hostPasscode(),
        // While the host's user decides, the operator sees a dial in progress, not a connection.
        async meanwhile() {
          await desk.hostWaitFor('document.getElementById("incoming-modal").classList.contains("active")');
          const view = await desk.operator.evaluate(() => ({
            text: document.querySelector('#stream-placeholder p').textContent,
            badge: getComputedStyle(document.getElementById('session-mode-badge')).display,
          }));
          assert.match(view.text, /^Kobler til \d{3} \d{3} \d{3}\. Venter på svar/);
          assert.equal(view.badge, 'none', 'no "Full kontroll" before the host answered');
          await desk.host('document.getElementById("btn-reject-incoming").click()');
        },
        shown: 'Brukeren avslo tilkoblingsforespørselen',
      },
      {
        name: 'busy host',
        id: () => desk.hostId(),
        password: () => PERMANENT_PASSWORD,
        async before() {
          const other = await desk.browser.openClient(desk.server);
          await operatorCredentials(other);
          await other.fill('#remote-id-input', await desk.hostId());
          await other.fill('#remote-pass-input', PERMANENT_PASSWORD);
          await other.click('#btn-connect');
          await waitForPicture(other);
          return async () => {
            await other.click('#btn-disconnect');
            await other.close();
            await desk.waitIdle();
          };
        },
        shown: 'Verten er opptatt i en annen økt.',
      },
      { name: 'wrong password', id: () => desk.hostId(), password: () => 'feil 1', shown: 'Feil passord.' },
      { name: 'wrong password again', id: () => desk.hostId(), password: () => 'feil 2', shown: 'Feil passord.' },
      { name: 'third wrong password', id: () => desk.hostId(), password: () => 'feil 3', shown: 'Feil passord.' },
      // The third failure locked this address out of the host for a minute.
      { name: 'lock-out', id: () => desk.hostId(), password: () => PERMANENT_PASSWORD, shown: 'For mange forsøk. Prøv igjen om 1 minutt.' },
    ];

    test('each refusal says why and returns to the connect form with the ID kept', async () => {
      const { operator } = desk;
      for (const c of cases) {
        const cleanUp = await c.before?.();
        const id = await c.id();
        operator.dialogs.length = 0;
        await desk.dial(id, await c.password());
        await c.meanwhile?.();
        await waitFor(() => operator.dialogs.length > 0, { what: `${c.name}: the reason` });
        await operator.waitFor(() => !document.getElementById('session-overlay').classList.contains('active'), null, {
          what: `${c.name}: the session view closed`,
        });
        const form = await operator.evaluate(() => ({
          id: document.getElementById('remote-id-input').value,
          button: document.getElementById('btn-connect-text').textContent,
          opacity: document.getElementById('btn-connect').style.opacity,
          status: document.getElementById('status-text').textContent,
        }));
        assert.deepEqual(form, { id, button: 'Koble til enhet', opacity: '1', status: READY_TEXT }, c.name);
        assert.deepEqual(operator.dialogs, [LEAD + c.shown], c.name);
        await cleanUp?.();
      }
    });
  });
}
