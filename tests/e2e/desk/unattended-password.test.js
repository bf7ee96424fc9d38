// The unattended-access form never claims what is not so: no "saved" for an empty password, no
// "aktivert" while no password exists.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BROWSERS } from './lib/operator.js';
import { startDesk, operatorCredentials, operatorToasts, waitFor } from './lib/desk.js';

const SWITCH = 'label:has(> #toggle-unattended)';

for (const kind of BROWSERS) {
  describe(`the unattended password, ${kind}`, () => {
    let desk;
    before(async () => {
      desk = await startDesk(kind, { host: false });
    });
    after(() => desk?.close());

    test('an empty save is refused and keeps what was saved; the switch says what it does', async () => {
      const page = desk.operator;
      await operatorCredentials(page);
      const stored = () => page.evaluate(() => localStorage.getItem('skarvo_permanent_password'));
      const toastShown = (text) => waitFor(async () => (await operatorToasts(page)).includes(text), { what: `toast "${text}"` });

      await page.click(SWITCH);
      await toastShown('Lagre et permanent passord for å slå på uovervåket tilgang.');

      const cases = [
        { typed: '', dialog: 'Skriv inn et permanent passord før du lagrer.', kept: null },
        { typed: '   ', dialog: 'Skriv inn et permanent passord før du lagrer.', kept: null },
        { typed: 'fast passord 1', toast: 'Permanent passord er lagret og oppdatert!', kept: 'fast passord 1' },
        { typed: '', dialog: 'Skriv inn et permanent passord før du lagrer.', kept: 'fast passord 1' },
      ];
      for (const c of cases) {
        page.dialogs.length = 0;
        await page.fill('#unattended-pass-input', c.typed);
        await page.click('#btn-save-unattended');
        if (c.dialog) await waitFor(() => page.dialogs.length > 0, { what: `the refusal of "${c.typed}"` });
        else await toastShown(c.toast);
        assert.deepEqual(page.dialogs, c.dialog ? [c.dialog] : [], `"${c.typed}"`);
        assert.equal(await stored(), c.kept, `stored after "${c.typed}"`);
      }
      const successes = (await operatorToasts(page)).filter((t) => t === 'Permanent passord er lagret og oppdatert!');
      assert.equal(successes.length, 1, 'only the real save said so');

      // Off and on again, now with a password: that is "aktivert".
      await page.click(SWITCH);
      await toastShown('Uovervåket tilgang deaktivert');
      await page.click(SWITCH);
      await toastShown('Uovervåket tilgang aktivert for denne maskinen');
    });
  });
}
