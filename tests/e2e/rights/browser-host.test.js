// What a browser host lets its partner do: files only when granted and each one by a click, a
// flood of chats and announced files that stays bounded, and a refused partner that cannot ask
// again at once. The operator is a scripted client that can also write to its channel directly.
import { describe, test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startXvfb, launchBrowser, openClient, collectDialogs, stopAll, waitFor } from '../session/lib/processes.js';
import { startServer } from '../support/server.js';
import { credentials, dial, waitForConsent, startConsentedSession, waitIdle } from '../session/lib/session-flow.js';
import { openScriptedClient, flood, receivedOfType } from './lib.js';

let displays = [];
let server;
let browsers = [];
let operator;
let host;

const fileCards = (page) =>
  page.$$eval('#files-list .file-card', (cards) => cards.map((c) => [c.querySelector('.file-name').textContent, c.querySelector('[id^="status-"]').textContent]));

describe('a browser host decides what its partner may do', () => {
  before(async () => {
    for (let i = 0; i < 2; i++) displays.push(await startXvfb());
    server = await startServer();
    browsers = [await launchBrowser(displays[0].display), await launchBrowser(displays[1].display)];
    operator = await openScriptedClient(browsers[0], server);
    host = await openClient(browsers[1], server);
    collectDialogs(operator);
    collectDialogs(host);
  });

  afterEach(async () => {
    for (const [page, button] of [[operator, '#btn-disconnect'], [host, '#btn-host-disconnect']]) {
      await page.$eval(button, (b) => b.click()).catch(() => {});
    }
    await Promise.all([waitIdle(operator), waitIdle(host)]);
  });

  after(async () => {
    for (const b of browsers) await b.close().catch(() => {});
    await server?.close();
    await stopAll();
    for (const x of displays) await x.stop();
  });

  test('files: refused until granted, then each one lands only by the host’s click', async () => {
    await startConsentedSession(operator, host);
    await operator.waitForFunction(() => !document.getElementById('files-rights-note').hidden);
    assert.equal(await operator.textContent('#files-rights-note'), 'Verten har ikke gitt tilgang til filoverføring.');

    // A partner that sends anyway is refused by the host, which shows nothing of it.
    await flood(operator, 1, 'file_start');
    await waitFor(async () => (await receivedOfType(operator, 'file_cancel')).length === 1, { what: 'refusal' });
    assert.equal((await receivedOfType(operator, 'file_cancel'))[0].reason, 'Verten har ikke gitt tilgang til filoverføring.');
    assert.deepEqual(await fileCards(host), []);

    // The host grants files during the session; the operator's page follows.
    await host.check('#host-right-files');
    await operator.waitForFunction(() => document.getElementById('files-rights-note').hidden);
    await operator.click('#btn-toggle-files');

    const send = (name) => operator.setInputFiles('#file-input-elem', { name, mimeType: 'text/plain', buffer: Buffer.from(`innhold av ${name}`) });
    await send('avslått.txt');
    await host.waitForSelector('#files-list .btn-reject-file');
    await host.click('#files-list .btn-reject-file');
    await waitFor(() => operator.dialogs.includes('Feil ved filoverføring: Mottakeren kunne ikke ta imot filen: Mottakeren avslo filen.'), {
      what: 'the operator told of the refusal',
    });
    assert.deepEqual(await fileCards(host), [['avslått.txt', 'Avslått']]);

    await send('godtatt.txt');
    await host.waitForSelector('#files-list .btn-accept-file');
    assert.equal(await host.$$eval('#files-list .btn-download-file', (l) => l.length), 0, 'nothing offered before the click');
    await host.click('#files-list .btn-accept-file');
    await host.waitForSelector('#files-list .btn-download-file');
    assert.deepEqual((await fileCards(host))[0], ['godtatt.txt', 'Mottatt']);
    await operator.waitForFunction(() => document.querySelector('#files-list .file-card [id^="status-"]')?.textContent === 'Fullført');
  });

  test('a flood of chats and announced files stays bounded, stops, and leaves the host page answering', async () => {
    await startConsentedSession(operator, host, { rights: ['files'] });
    await host.click('#btn-host-toggle-drawer');
    await host.click('#tab-btn-files');
    // Toasts make way for newer ones: every one that showed is kept here, as the person saw it.
    await host.evaluate(() => {
      window.__toastsSeen = [];
      new MutationObserver((changes) => {
        for (const change of changes) for (const node of change.addedNodes) window.__toastsSeen.push(node.textContent);
      }).observe(document.getElementById('toast-container'), { childList: true });
    });
    const [chats, starts] = await Promise.all([flood(operator, 20000, 'chat'), flood(operator, 9000, 'file_start')]);
    assert.deepEqual([chats, starts], [20000, 9000]);

    // The host keeps answering clicks while the messages drain.
    await host.click('#tab-btn-chat');
    await waitFor(() => host.evaluate(() => document.getElementById('tab-content-chat').classList.contains('active')), { what: 'tab switch' });
    await waitFor(async () => (await receivedOfType(operator, 'file_cancel')).length > 0, { what: 'refusals of the surplus files' });

    const seen = await host.evaluate(() => ({
      bubbles: document.querySelectorAll('#chat-messages .chat-bubble').length,
      toasts: document.querySelectorAll('#toast-container .toast').length,
      cards: document.querySelectorAll('#files-list .file-card').length,
    }));
    assert.ok(seen.bubbles > 0 && seen.bubbles <= 100, `${seen.bubbles} chat bubbles`);
    assert.ok(seen.toasts <= 6, `${seen.toasts} toasts`);
    assert.ok(seen.cards <= 8, `${seen.cards} file cards`);
    const refusals = (await receivedOfType(operator, 'file_cancel')).length;
    assert.ok(refusals < 9000, `${refusals} refusals sent back, not one per announcement`);
    await waitFor(async () => (await host.evaluate(() => window.__toastsSeen)).some((t) => t.includes('Partneren sender meldinger for raskt;')), {
      what: 'the chat flood notice',
    }).catch(async (err) => {
      throw new Error(`${err.message}; shown: ${await host.evaluate(() => window.__toastsSeen.slice(0, 20))}`);
    });
  });

  test('a refused partner meets a new passcode, and is refused unasked for a while', async () => {
    const before = await credentials(host);
    await credentials(operator);
    await dial(operator, before.id, before.passcode);
    await waitForConsent(host);
    await host.click('#btn-reject-incoming');
    await waitFor(() => operator.dialogs.includes('Kunne ikke opprette tilkobling: Brukeren avslo tilkoblingsforespørselen'), { what: 'refusal' });
    await waitIdle(operator);
    const after = await credentials(host);
    assert.notEqual(after.passcode, before.passcode, 'the refusal spent the passcode');

    // The old code no longer opens the dialog; nor, for now, does the new one.
    operator.dialogs.length = 0;
    for (const passcode of [before.passcode, after.passcode]) {
      await dial(operator, before.id, passcode);
      await waitFor(() => operator.dialogs.length > 0, { what: `refusal with ${passcode}` });
      assert.equal(await host.$eval('#incoming-modal', (m) => m.classList.contains('active')), false);
      await waitIdle(operator);
    }
    assert.equal(operator.dialogs.at(-1), 'Kunne ikke opprette tilkobling: Verten avslo nylig en forespørsel fra deg. Vent noen minutter før du prøver igjen.');
    assert.notEqual(operator.dialogs[0], operator.dialogs[1], `the old code is refused by the server: ${operator.dialogs[0]}`);
  });
});
