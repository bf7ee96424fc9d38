// Whoever ends a session, and however, both sides are told who ended it and why.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BROWSERS } from './lib/operator.js';
import { startDesk, operatorToasts, hostToasts, waitFor } from './lib/desk.js';

for (const kind of BROWSERS) {
  describe(`a session's end, ${kind}`, () => {
    let desk;
    before(async () => {
      desk = await startDesk(kind);
      await desk.enableUnattended();
    });
    after(() => desk?.close());

    // `texts`: one text, or a list of which any will do.
    const toastShown = async (read, texts, where) => {
      const wanted = [texts].flat();
      const seen = new Set();
      const shown = async () => {
        const now = await read();
        for (const t of now) seen.add(t);
        return now.some((t) => wanted.includes(t));
      };
      await waitFor(shown, { what: `${wanted.join(' or ')} on the ${where}` }).catch((err) => {
        throw new Error(`${err.message}; shown: ${JSON.stringify([...seen])}`);
      });
    };

    test('each way of ending is explained on both sides', async () => {
      const endings = [
        {
          name: 'host presses "Avslutt fjernstyring"',
          end: () => desk.host('document.getElementById("btn-host-disconnect").click()'),
          operatorSees: 'Verten avsluttet fjernstyringen.',
          hostSees: 'Du avsluttet fjernstyringen.',
        },
        {
          name: 'operator presses "Koble fra"',
          end: () => desk.operator.click('#btn-disconnect'),
          operatorSees: 'Du koblet fra økten.',
          hostSees: 'Operatøren koblet fra økten.',
        },
        {
          name: 'operator closes the tab',
          end: () => desk.operator.close(),
          // A tab torn down at once may not get its last word out; then the server names whose
          // connection went.
          hostSees: ['Operatøren lukket nettleserfanen.', 'Forbindelsen til operatøren ble brutt.'],
        },
      ];
      for (const e of endings) {
        await desk.startSession();
        await e.end();
        if (e.operatorSees) {
          await toastShown(() => operatorToasts(desk.operator), e.operatorSees, `operator (${e.name})`);
          await desk.waitIdle();
        }
        await toastShown(() => hostToasts(desk), e.hostSees, `host (${e.name})`);
      }
      await desk.reopenOperator();

      // Last, as it leaves no host: its window is closed.
      await desk.startSession();
      await desk.closeHostWindow();
      await toastShown(() => operatorToasts(desk.operator), 'Verten lukket Skarvo-vinduet.', 'operator (host window closed)');
      await desk.operator.waitFor(() => !document.getElementById('session-overlay').classList.contains('active'), null, {
        what: 'the session view closed',
      });
      assert.deepEqual(desk.operator.dialogs, []);
    });
  });
}
