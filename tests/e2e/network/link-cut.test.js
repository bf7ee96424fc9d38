// The operator's link goes away mid-session: for 5 s the session must come back by itself, with
// both sides showing that it is reconnecting and nothing left held on the host; past 30 s both
// sides end it with a clear message and can dial again at once.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { networkUnavailableReason } from '../support/netns.js';
import { waitFor } from '../session/lib/processes.js';
import { waitIdle } from '../session/lib/session-flow.js';
import { videoStats } from './lib/networked-session.js';
import { startDesktopSession, stopDesktopSession, connect, focusTypingTarget, typed, held } from './lib/desktop-session.js';

const RECONNECTING = 'Forbindelsen til partneren ble brutt. Kobler til igjen...';
const RESUMED = 'Forbindelsen er gjenopprettet.';
const GAVE_UP = 'Forbindelsen kom ikke tilbake innen 30 sekunder. Økten ble avsluttet.';
const SHIFT = 1;

const unavailable = await networkUnavailableReason();
if (unavailable) console.log(`# link cut skipped: ${unavailable}`);

const TOASTS = '[...document.querySelectorAll("#toast-container .toast")].map((t) => t.textContent)';

describe('a cut link mid-session', { skip: unavailable ?? false }, () => {
  let s;

  before(async () => {
    // The server closes a connection that stays silent past its heartbeat time-out, which a long
    // cut can outlast; then the server, not the peers, would end the session. Keep it out of the way.
    s = await startDesktopSession({ serverArgs: ['--heartbeat-timeout', '300'] });
    await s.net.impair('operator', { delayMs: 20, jitterMs: 2 });
  });

  after(async () => {
    if (s) await stopDesktopSession(s);
  });

  test('a 5 s cut: both sides show they reconnect, the session resumes by itself, nothing stays held', async () => {
    const hostId = await connect(s);
    await focusTypingTarget(s);
    await s.operator.keyboard.down('Shift');
    await waitFor(async () => (await s.pointer.read()).mask & SHIFT, { what: 'Shift held on the host' });

    await s.net.cut('operator');
    const cutAt = Date.now();
    await s.operator.waitForFunction((t) => [...document.querySelectorAll('#toast-container .toast')].some((e) => e.textContent === t), RECONNECTING, { timeout: 15000 });
    await s.app.waitFor(`${TOASTS}.includes(${JSON.stringify(RECONNECTING)})`, { timeoutMs: 15000 });
    assert.deepEqual(await held(s), { buttonsAndModifiers: 0, keysDown: 0 }, 'the host let go of Shift when the link broke');
    await new Promise((r) => setTimeout(r, Math.max(0, 5000 - (Date.now() - cutAt))));
    await s.net.restore('operator');
    await s.operator.keyboard.up('Shift');

    await s.operator.waitForFunction((t) => [...document.querySelectorAll('#toast-container .toast')].some((e) => e.textContent === t), RESUMED, { timeout: 30000 });
    await s.app.waitFor(`${TOASTS}.includes(${JSON.stringify(RESUMED)})`, { timeoutMs: 30000 });
    assert.equal(await s.operator.textContent('#status-text'), `Sikker økt med ${hostId} (AES-256)`);
    const before = await videoStats(s.operator);
    await waitFor(async () => (await videoStats(s.operator)).framesDecoded > before.framesDecoded + 10, { what: 'frames after the cut', timeout: 20000 });

    const typedBefore = typed(s).length;
    await s.operator.keyboard.type('igjen', { delay: 30 });
    await waitFor(() => typed(s).slice(typedBefore) === 'igjen', { what: `typing after the cut, got "${typed(s).slice(typedBefore)}"`, timeout: 20000 });
    assert.deepEqual(await held(s), { buttonsAndModifiers: 0, keysDown: 0 });
    assert.equal(await s.operator.$eval('#session-overlay', (o) => o.classList.contains('active')), true);
    assert.equal(await s.app.evaluate('document.getElementById("host-session-banner").style.display'), 'flex');
    assert.deepEqual(s.operator.dialogs, []);
  });

  test('a cut past 30 s: both sides end with a clear message, the passcode is renewed, dialling works again', async () => {
    if (!(await s.operator.$eval('#session-overlay', (o) => o.classList.contains('active')))) await connect(s);
    const passcode = await s.app.evaluate('document.getElementById("local-passcode").textContent');

    await s.net.cut('operator');
    try {
      await s.app.waitFor(`${TOASTS}.includes(${JSON.stringify(GAVE_UP)})`, { timeoutMs: 45000, intervalMs: 500 });
      await s.app.waitFor('document.getElementById("host-session-banner").style.display === "none"');
      await s.operator.waitForFunction((t) => [...document.querySelectorAll('#toast-container .toast')].some((e) => e.textContent === t), GAVE_UP, { timeout: 15000 });
      assert.equal(await s.operator.$eval('#session-overlay', (o) => o.classList.contains('active')), false);
    } finally {
      await s.net.restore('operator');
    }
    assert.notEqual(await s.app.evaluate('document.getElementById("local-passcode").textContent'), passcode, 'a new passcode');

    // Both pages reconnect their signaling as needed; a new session comes up without restarting.
    await waitIdle(s.operator).catch(() => {});
    await connect(s);
    assert.equal(await s.operator.$eval('#session-overlay', (o) => o.classList.contains('active')), true);
    await s.operator.click('#btn-disconnect');
    await waitIdle(s.operator);
  });
});
