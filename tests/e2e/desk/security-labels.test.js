// On plain ws:// nothing on the page claims TLS or end-to-end encryption, and the status pill does
// not wear the green of a secured link; the peer link is named for what it is, DTLS-SRTP.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BROWSERS } from './lib/operator.js';
import { startDesk, operatorCredentials } from './lib/desk.js';

// Runs in the page: every text a person can read or hover over that makes a security claim.
function securityClaims() {
  const visible = document.body.innerText;
  const titles = [...document.querySelectorAll('[title]')].map((e) => e.title);
  const pill = document.getElementById('status-pill');
  const probe = document.createElement('span');
  probe.style.color = 'var(--accent-success)';
  document.body.append(probe);
  const green = getComputedStyle(probe).color;
  probe.remove();
  return {
    claims: [visible, ...titles].flatMap((t) => t.match(/TLS 1\.3|ende-til-ende|Sikker tilkobling:/gi) ?? []),
    label: document.getElementById('vps-connection-label').textContent,
    pillTitle: pill.title,
    pillGreen: getComputedStyle(pill).color === green,
  };
}

for (const kind of BROWSERS) {
  describe(`security labels on plain ws://, ${kind}`, () => {
    let desk;
    before(async () => {
      desk = await startDesk(kind);
      await desk.enableUnattended();
    });
    after(() => desk?.close());

    test('idle and in a session, the labels say the signaling is unencrypted', async () => {
      const { operator, server } = desk;
      await operatorCredentials(operator);
      const expected = {
        claims: [],
        label: `Signalering: 127.0.0.1:${server.port}, ukryptert · Skjerm og data: DTLS-SRTP`,
        pillTitle: 'Signaleringen er ikke kryptert (ws://). Skjerm, input og data går kryptert med DTLS-SRTP.',
        pillGreen: false,
      };
      assert.deepEqual(await operator.evaluate(securityClaims), expected, 'idle');
      assert.deepEqual(await desk.host(`(${securityClaims})()`), expected, 'idle, on the host');

      await desk.startSession();
      assert.deepEqual(await operator.evaluate(securityClaims), expected, 'in a session');
      assert.deepEqual(await desk.host(`(${securityClaims})()`), expected, 'hosting');
      await operator.click('#btn-disconnect');
      await desk.waitIdle();
    });
  });
}
