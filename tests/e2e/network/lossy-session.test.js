// A session across a bad link: 5 % loss each way, 100 ms round trip with ±20 ms jitter. It must
// hold, keep the picture moving, and carry chat, a file and typed keys without losing any of them.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { networkUnavailableReason } from '../support/netns.js';
import { sleep, waitFor } from '../session/lib/processes.js';
import { videoStats } from './lib/networked-session.js';
import { startDesktopSession, stopDesktopSession, connect, focusTypingTarget, held } from './lib/desktop-session.js';
import { COUNT_SHOWN_FRAMES, PICTURE_SOURCE } from '../support/peer-probes.js';

const HOLD_MS = 60000;
const KEYS = 500;
// At 5 % loss each way the data channel's congestion control allows ~60 KB/s, so 20 MB takes six
// minutes; CI sends 4 MB (about a minute) and SKARVO_LOSSY_FILE_MB=20 runs the full case.
const FILE_MB = Number(process.env.SKARVO_LOSSY_FILE_MB ?? 4);
const FILE_BYTES = FILE_MB * 1024 * 1024;
const FILE_PATIENCE_MS = 60000 + FILE_MB * 60000;

const unavailable = await networkUnavailableReason();
if (unavailable) console.log(`# lossy session skipped: ${unavailable}`);

// 500 strokes: characters that every layout types the same, typed as characters, and now and
// then Enter and Backspace, which the host holds down until their release arrives. Each is
// named as the host's X server names its key.
const STROKES = Array.from({ length: KEYS }, (_, i) => {
  if (i % 10 === 9) return 'Enter';
  if (i % 25 === 12) return 'Backspace';
  return 'abcdefghijklmnopqrstuvwxyz0123456789'[(i * 7) % 36];
});
const X_KEY_NAMES = { Enter: 'Return', Backspace: 'BackSpace' };
const EXPECTED_KEYS = STROKES.map((k) => X_KEY_NAMES[k] ?? k);
const keysOnHost = (s) => s.target.events.filter((e) => e.startsWith('key ')).map((e) => e.split(' ')[1]);

// Lost handshake packets can open the chat's channel seconds after the picture shows. Until then
// the page says so and keeps the text; a person sends it again.
const CHAT_NOT_OPEN = 'Chat-kanalen er ikke tilkoblet.';
async function sendChatAsPerson(s, text) {
  await s.operator.fill('#chat-input', text);
  for (const deadline = Date.now() + 30000; ; ) {
    const dialogsBefore = s.operator.dialogs.length;
    await s.operator.press('#chat-input', 'Enter');
    await sleep(1000);
    const refused = s.operator.dialogs.slice(dialogsBefore);
    if (refused.length === 0) return;
    assert.deepEqual(refused, [CHAT_NOT_OPEN], 'the only refusal is the channel still opening');
    assert.equal(await s.operator.$eval('#chat-input', (i) => i.value), text, 'the refused text stays in the field');
    s.operator.dialogs.splice(dialogsBefore);
    assert.ok(Date.now() < deadline, 'the chat channel opens within 30 s');
  }
}

describe('session over 5 % loss and 100 ms round trip', { skip: unavailable ?? false }, () => {
  let s;

  before(async () => {
    // The host's X server auto-repeats as it does by default: a release that a lost packet holds
    // back past its repeat delay must not type the key again.
    s = await startDesktopSession();
  });

  after(async () => {
    if (s) await stopDesktopSession(s);
  });

  test(`holds for 60 s with video arriving while chat, a ${FILE_MB} MB file and 500 keys cross it`, async (t) => {
    // The operator's link is the bad one: every packet of the session crosses it once each way.
    await s.net.impair('operator', { lossPercent: 5, delayMs: 50, jitterMs: 10 });
    await connect(s);
    const started = Date.now();
    const first = await videoStats(s.operator);
    await s.operator.evaluate(COUNT_SHOWN_FRAMES);

    await s.operator.click('#btn-toggle-chat');
    await sendChatAsPerson(s, 'hei fra operatøren');
    await s.app.waitFor('[...document.querySelectorAll("#chat-messages .chat-bubble")].some((b) => b.textContent.includes("hei fra operatøren"))', { timeoutMs: 30000 });
    await s.operator.click('#btn-toggle-chat');

    const content = randomBytes(FILE_BYTES);
    const dir = await mkdtemp(path.join(tmpdir(), 'skarvo-lossy-'));
    t.after(() => rm(dir, { recursive: true, force: true }));
    const file = path.join(dir, 'stor-fil.bin');
    await writeFile(file, content);
    const fileStarted = Date.now();
    // A path, not a buffer: the browser reads the file itself, as it would a user's.
    await s.operator.setInputFiles('#file-input-elem', file, { timeout: 120000 });
    const savedPath = '[...document.querySelectorAll(".file-saved-path")].map((e) => e.textContent).find((t) => t.endsWith("/stor-fil.bin"))';

    // The keys cross while the file does: they share the link and the data channels' association.
    await focusTypingTarget(s);
    const keysBefore = keysOnHost(s).length;
    for (const key of STROKES) await s.operator.keyboard.press(key, { delay: 20 });
    const fileStillMoving = !(await s.app.evaluate(savedPath));
    const typedKeys = () => keysOnHost(s).slice(keysBefore);
    await waitFor(() => typedKeys().length >= KEYS, { timeout: 60000, what: 'typed keys on the host' }).catch(() => {});
    // Nothing a slow release could repeat comes after the last key.
    assert.deepEqual(await held(s), { buttonsAndModifiers: 0, keysDown: 0 }, 'nothing held on the host');
    assert.deepEqual(typedKeys(), EXPECTED_KEYS, 'the host got exactly the keys the operator typed');

    // The app writes what it receives into the user's download folder and says where.
    const saved = await s.app.waitFor(savedPath, { timeoutMs: FILE_PATIENCE_MS, intervalMs: 500 });
    const fileSeconds = (Date.now() - fileStarted) / 1000;
    const received = await readFile(saved.replace(/^Lagret i /, ''));
    assert.equal(received.length, FILE_BYTES);
    assert.equal(createHash('sha256').update(received).digest('hex'), createHash('sha256').update(content).digest('hex'));

    // The rest of the minute: the session stays up and frames keep coming.
    // What the person sees moves on too: the page's own picture, or the engine's where a frame
    // out of order made the page hand the picture back to it.
    const shownFrames = () => s.operator.evaluate('window.__shownFrames');
    let last = first;
    let shownBefore = await shownFrames();
    do {
      await sleep(5000);
      const now = await videoStats(s.operator);
      assert.ok(now, 'the session is still up');
      assert.ok(now.framesDecoded > last.framesDecoded, `frames arrive (${last.framesDecoded} → ${now.framesDecoded})`);
      const shown = await shownFrames();
      assert.ok(shown > shownBefore, `frames are shown (${shownBefore} → ${shown})`);
      last = now;
      shownBefore = shown;
    } while (Date.now() - started < HOLD_MS);
    assert.equal(await s.operator.$eval('#session-overlay', (o) => o.classList.contains('active')), true);
    assert.equal(await s.app.evaluate('document.getElementById("host-session-banner").style.display'), 'flex');
    assert.deepEqual(s.operator.dialogs, []);

    const seconds = (Date.now() - started) / 1000;
    t.diagnostic(
      `over ${seconds.toFixed(0)} s: ${((last.framesDecoded - first.framesDecoded) / seconds).toFixed(1)} fps received, ` +
        `${last.freezeCount} freezes (${last.totalFreezesDuration.toFixed(1)} s), rtt ${last.rttMs} ms, ` +
        `${FILE_MB} MB file in ${fileSeconds.toFixed(1)} s, ${fileStillMoving ? 'still moving when the last key was typed' : 'done before the last key was typed'}, ` +
        `picture decoded by the ${await s.operator.evaluate(PICTURE_SOURCE)}`,
    );
  });
});
