// The server dies mid-session on a lossy, slow network: the session goes on peer to peer, both
// pages register again when a server is back, and ending the session still reaches the host.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { networkUnavailableReason } from '../support/netns.js';
import { waitFor } from '../session/lib/processes.js';
import { credentials, waitIdle } from '../session/lib/session-flow.js';
import { startDesktopSession, stopDesktopSession, connect, focusTypingTarget, typed, held } from './lib/desktop-session.js';

const OFFLINE = 'Frakoblet sikker VPS. Prøver igjen...';

const unavailable = await networkUnavailableReason();
if (unavailable) console.log(`# server gone skipped: ${unavailable}`);

describe('the server gone mid-session', { skip: unavailable ?? false }, () => {
  let s;

  before(async () => {
    s = await startDesktopSession();
    await s.net.impair('operator', { lossPercent: 2, delayMs: 30, jitterMs: 5 });
  });

  after(async () => {
    if (s) await stopDesktopSession(s);
  });

  test('the session goes on peer to peer, both register again, and the end still reaches the host', async () => {
    const hostId = await connect(s);
    const operatorId = await s.operator.textContent('#local-desk-id');
    await focusTypingTarget(s);

    await s.server.kill();
    await s.operator.waitForFunction((t) => document.getElementById('status-text')?.textContent === t, OFFLINE, { timeout: 30000 });
    await s.app.waitFor(`document.getElementById("status-text").textContent === ${JSON.stringify(OFFLINE)}`);

    await s.operator.keyboard.type('utenserver', { delay: 30 });
    await waitFor(() => typed(s).endsWith('utenserver'), { what: `typing without a server, got "${typed(s)}"`, timeout: 20000 });
    assert.equal(await s.operator.$eval('#session-overlay', (o) => o.classList.contains('active')), true);

    // The server is back at the same address with its data: both pages register again under the
    // running session, with the IDs they had.
    await s.server.restart();
    await credentials(s.operator);
    assert.equal(await s.operator.textContent('#local-desk-id'), operatorId);
    await s.app.waitFor(`document.getElementById("local-desk-id").textContent === ${JSON.stringify(hostId)}`, { timeoutMs: 30000 });
    await s.operator.keyboard.type('igjen', { delay: 30 });
    await waitFor(() => typed(s).endsWith('utenserverigjen'), { what: `typing after the server returned, got "${typed(s)}"`, timeout: 20000 });

    // The new server knows nothing of the session; the host learns of its end from the peer link.
    await s.operator.click('#btn-disconnect');
    await waitIdle(s.operator);
    await s.app.waitFor('document.getElementById("host-session-banner").style.display === "none"', { timeoutMs: 30000 });
    assert.deepEqual(await held(s), { buttonsAndModifiers: 0, keysDown: 0 });

    await connect(s);
    assert.equal(await s.operator.$eval('#session-overlay', (o) => o.classList.contains('active')), true);
  });
});
