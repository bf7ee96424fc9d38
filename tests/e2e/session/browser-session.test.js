// Browser operator and browser host through the real server: consent, view-only mode, the
// drawer's chat, files and clipboard, the three ways to end, settings and the recent list.
import { describe, test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { openClient, collectDialogs, waitFor } from './lib/processes.js';
import { startTwoBrowsers } from './lib/two-browsers.js';
import { startServer } from '../support/server.js';
import {
  READY_TEXT, credentials, dial, waitForConsent, waitForPicture, startConsentedSession, waitIdle, toastTexts,
  waitForToast,
} from './lib/session-flow.js';
import { ENDLESS_ANIMATIONS } from '../support/motion.js';

let rig;
let server;
let operatorBrowser;
let operator;
let host;

async function newClient(browser) {
  const page = await openClient(browser, server);
  collectDialogs(page);
  await credentials(page);
  return page;
}

// Records when each toast text enters and leaves the container.
async function watchToasts(page) {
  await page.evaluate(() => {
    window.__toastLife = {};
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) window.__toastLife[n.textContent] = { added: performance.now() };
        for (const n of r.removedNodes) {
          const life = window.__toastLife[n.textContent];
          if (life) life.gone = performance.now();
        }
      }
    }).observe(document.getElementById('toast-container'), { childList: true });
  });
}

async function endFromOperator() {
  if (await operator.$eval('#session-drawer', (d) => d.classList.contains('active'))) await operator.click('#btn-close-drawer');
  await operator.click('#btn-disconnect');
  await Promise.all([waitIdle(operator), waitIdle(host)]);
}

describe('browser operator and browser host', () => {
  before(async () => {
    rig = await startTwoBrowsers();
    ({ server, operatorBrowser, operator, host } = rig);
    await credentials(operator);
    await credentials(host);
  });

  // A failed test must not leave its session running into the next one.
  afterEach(async () => {
    for (const [page, button] of [[operator, '#btn-disconnect'], [host, '#btn-host-disconnect']]) {
      await page.$eval(button, (b) => b.click()).catch(() => {});
    }
    await Promise.all([waitIdle(operator), waitIdle(host)]);
  });

  after(() => rig?.close());

  test('a refused request shows the reason and still lists the id as recent', async () => {
    // A refused partner waits before it may ask again: this one is not the suite's operator.
    const refused = await newClient(operatorBrowser);
    const operatorOfSuite = operator;
    operator = refused;
    const hostCreds = await credentials(host);
    await dial(operator, hostCreds.id, hostCreds.passcode);
    const desc = await waitForConsent(host);
    const opId = await operator.textContent('#local-desk-id');
    assert.equal(desc, `Partner-ID ${opId} ber om å koble til denne maskinen.`);
    assert.equal(await host.textContent('#incoming-caller-name'), 'Navnet partneren oppgir om seg selv (ikke bekreftet): «Skarvo Web Klient»');
    await host.click('#btn-reject-incoming');
    await waitFor(() => operator.dialogs.includes('Kunne ikke opprette tilkobling: Brukeren avslo tilkoblingsforespørselen'), {
      what: 'refusal alert',
    });
    assert.equal(await host.$eval('#incoming-modal', (m) => m.classList.contains('active')), false);

    // Back at the connect form, the ID still in it.
    await waitIdle(operator);
    assert.equal(await operator.inputValue('#remote-id-input'), hostCreds.id);
    assert.deepEqual(await operator.$$eval('#recent-chips-list .session-chip', (c) => c.map((e) => e.textContent)), [hostCreds.id]);
    assert.equal(await operator.textContent('#recent-count'), '1 lagret');

    // The list survives a reload; a chip fills the form without dialling.
    await operator.reload();
    await credentials(operator);
    await operator.click('#recent-chips-list .session-chip');
    assert.equal(await operator.inputValue('#remote-id-input'), hostCreds.id);
    assert.equal(await operator.evaluate(() => document.activeElement.id), 'remote-pass-input');
    assert.equal(await operator.textContent('#btn-connect-text'), 'Koble til enhet');
    await refused.context().close();
    operator = operatorOfSuite;
  });

  test('a short partner id is refused before dialling', async () => {
    operator.dialogs.length = 0;
    await operator.fill('#remote-id-input', '58219430');
    assert.equal(await operator.inputValue('#remote-id-input'), '582 194 30');
    await operator.click('#btn-connect');
    await waitFor(() => operator.dialogs.includes('Vennligst oppgi en gyldig 9-sifret partner-ID'), { what: 'alert' });
    assert.equal(await operator.$eval('#session-overlay', (o) => o.classList.contains('active')), false);
  });

  test('consented session from a browser host is view-only and warns once', async () => {
    await watchToasts(operator);
    host.dialogs.length = 0;
    const hostCreds = await startConsentedSession(operator, host);
    const opId = await operator.textContent('#local-desk-id');
    assert.equal(await host.textContent('#host-session-text'), `Du fjernstyres nå av ${opId}.`);
    assert.equal(await operator.textContent('#session-mode-badge'), 'Kun visning (Nettleser)');
    assert.equal(await operator.$eval('#session-mode-badge', (b) => b.style.color), 'rgb(234, 179, 8)');
    assert.equal(await operator.textContent('#btn-connect-text'), 'Avslutt økt / Koble fra');
    await operator.waitForFunction(() => /^\d+ FPS$/.test(document.getElementById('stat-fps').textContent));
    assert.equal(await host.textContent('#status-text'), `Fjernstyres sikkert av ${opId} (AES-256)`);

    const info = 'Info: Verten deler via nettleser (kun skjermvisning). For å styre mus og tastatur må verten åpne Skarvo skrivebordsapp.';
    const warning = 'Obs: Verten er i nettleser (kun skjermvisning). For å styre mus og tastatur må verten åpne Skarvo-appen.';
    const box = await operator.$eval('#remote-video', (v) => v.getBoundingClientRect().toJSON());
    await operator.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await operator.mouse.down();
    await operator.mouse.up();
    await operator.keyboard.press('a');
    await waitForToast(operator, warning);
    assert.equal((await toastTexts(operator)).filter((t) => t === warning).length, 1, 'only the first press warns');

    // Both notices stay for 7000 ms, twice the default.
    for (const text of [info, warning]) {
      const shown = await operator.waitForFunction((t) => window.__toastLife?.[t]?.gone && window.__toastLife[t], text, { timeout: 15000 });
      const { added, gone } = await shown.jsonValue();
      assert.ok(gone - added >= 7000, `"${text}" shown for ${gone - added} ms`);
    }
    assert.ok(!host.logs.some((l) => l.includes('Input injection error')), 'the browser host ignores input quietly');

    // The host swaps its shared screen; the operator keeps receiving a picture.
    await host.click('#btn-host-switch-screen');
    await waitForToast(host, 'Skjermkilde ble oppdatert!');
    const frames = () => operator.$eval('#remote-video', (v) => v.getVideoPlaybackQuality().totalVideoFrames);
    const before = await frames();
    await waitFor(async () => (await frames()) > before, { what: 'frames after the switch' });
    assert.equal(host.dialogs.length, 0, `no alerts on the host: ${host.dialogs}`);
    await endFromOperator();
    assert.notEqual(await host.textContent('#local-passcode'), hostCreds.passcode);
  });

  test('chat both ways with unread badges and toasts', async () => {
    await startConsentedSession(operator, host);
    const send = async (page, text) => {
      await page.fill('#chat-input', text);
      await page.press('#chat-input', 'Enter');
    };

    // Host writes while the operator's drawer is closed.
    await host.click('#btn-host-toggle-drawer');
    await send(host, 'Hei <b>operatør</b> & velkommen');
    await operator.waitForFunction(() => document.getElementById('chat-unread-badge').style.display === 'inline-flex');
    assert.equal(await operator.textContent('#chat-unread-badge'), '1');
    await waitForToast(operator, 'Ny melding fra partner: Hei <b>operatør</b> & velkommen...');
    assert.equal(await host.inputValue('#chat-input'), '', 'the sent text leaves the field');
    assert.equal(await host.$$eval('#chat-messages .chat-bubble.mine', (b) => b.length), 1);

    await operator.click('#btn-toggle-chat');
    assert.equal(await operator.$eval('#chat-unread-badge', (b) => b.style.display), 'none');
    const bubble = await operator.$eval('#chat-messages .chat-bubble.partner', (b) => ({
      text: b.querySelector('.chat-text').textContent, markup: b.querySelector('b') !== null,
      meta: b.querySelector('.chat-meta').textContent,
    }));
    assert.equal(bubble.text, 'Hei <b>operatør</b> & velkommen');
    assert.equal(bubble.markup, false, 'partner text never becomes markup');
    const hostId = await host.textContent('#local-desk-id');
    assert.match(bubble.meta, new RegExp(`^${hostId.slice(0, 7)}\\.\\. \\d{2}[:.]\\d{2}$`), 'Norwegian time: two-digit hour and minute');

    // Operator answers ten times while the host's drawer shows another tab.
    await host.click('#tab-btn-files');
    for (let i = 1; i <= 10; i++) await send(operator, `svar ${i}`);
    await host.waitForFunction(() => document.getElementById('host-chat-unread-badge').textContent === '9+');
    assert.equal(await host.$eval('#host-chat-unread-badge', (b) => b.style.display), 'inline-flex');
    await host.click('#tab-btn-chat');
    assert.equal(await host.$eval('#host-chat-unread-badge', (b) => b.style.display), 'none');
    assert.equal(await host.$$eval('#chat-messages .chat-bubble.partner', (b) => b.length), 10);

    // The toolbar toggles: same tab closes, another tab switches.
    await operator.click('#btn-toggle-files');
    assert.equal(await operator.$eval('#tab-content-files', (t) => t.classList.contains('active')), true);
    await operator.click('#btn-toggle-files');
    assert.equal(await operator.$eval('#session-drawer', (d) => d.classList.contains('active')), false);
    await endFromOperator();
    assert.equal(await host.$eval('#session-drawer', (d) => d.classList.contains('active')), false, 'session end closes the drawer');
  });

  test('a file sent through the drawer arrives byte-exact under its own name', async () => {
    await startConsentedSession(operator, host, { rights: ['files'] });
    const name = 'rapport <b>&"x".bin';
    const content = randomBytes(100000);
    await operator.setInputFiles('#file-input-elem', { name, mimeType: 'application/octet-stream', buffer: content });
    await host.click('#files-list .file-card .btn-accept-file');

    await host.waitForSelector('#files-list .file-card .btn-download-file').catch(async (err) => {
      const sent = await operator.$eval('#files-list .file-card', (c) => c.textContent).catch(() => 'none');
      throw new Error(`${err.message}\nthe operator's card: ${sent}; alerts: ${JSON.stringify(operator.dialogs)}`);
    });
    assert.equal(await host.$eval('#session-drawer', (d) => d.classList.contains('active')), true, 'the drawer opens on files');
    assert.equal(await host.$eval('#tab-content-files', (t) => t.classList.contains('active')), true);
    const card = await host.$eval('#files-list .file-card', (c) => ({
      name: c.querySelector('.file-name').textContent, title: c.querySelector('.file-name').title,
      size: c.querySelector('.file-size').textContent, status: c.querySelector('[id^="status-"]').textContent,
      download: c.querySelector('.btn-download-file').getAttribute('download'),
      injected: c.querySelector('.file-name b') !== null,
    }));
    assert.deepEqual(card, { name, title: name, size: '97,7 KB', status: 'Mottatt', download: name, injected: false });
    assert.equal(await host.$eval('#files-empty-notice', (n) => n.style.display), 'none');

    const [download] = await Promise.all([host.waitForEvent('download'), host.click('#files-list .btn-download-file')]);
    const received = await readFile(await download.path());
    assert.equal(createHash('sha256').update(received).digest('hex'), createHash('sha256').update(content).digest('hex'));
    await operator.waitForFunction(() => document.querySelector('#files-list .file-card [id^="status-"]')?.textContent === 'Fullført');
    assert.equal(await operator.$$eval('#files-list .btn-download-file', (l) => l.length), 0, 'sent files get no link');
    await endFromOperator();
  });

  test('clipboard text goes both ways, and lands on the system clipboard only at a click', async () => {
    await host.bringToFront();
    await host.evaluate(() => navigator.clipboard.writeText('vertens eget'));
    await startConsentedSession(operator, host, { rights: ['clipboard'] });
    await operator.bringToFront();
    await operator.evaluate(() => navigator.clipboard.writeText('fra operatøren'));
    await operator.click('#btn-toggle-clipboard');
    await operator.click('#btn-send-my-clipboard');
    // The host's toast shows for 3.5 s from the moment the text lands: watch for both at once.
    const landed = 'Utklippstavle mottatt fra partner. Trykk «Kopier» for å bruke den.';
    await Promise.all([
      waitForToast(operator, 'Utklippstavle sendt til partner!'),
      host.waitForFunction(() => document.getElementById('clipboard-preview').value === 'fra operatøren'),
      waitForToast(host, landed),
    ]);
    await host.bringToFront();
    assert.equal(await host.evaluate(() => navigator.clipboard.readText()), 'vertens eget', 'nothing applied unasked');
    await host.click('#btn-host-toggle-drawer');
    await host.click('#tab-btn-clipboard');
    await host.click('#btn-copy-received-clip');
    assert.equal(await host.evaluate(() => navigator.clipboard.readText()), 'fra operatøren');

    // The same for the operator receiving the host's text.
    await host.evaluate(() => navigator.clipboard.writeText('fra verten'));
    await host.click('#btn-send-my-clipboard');
    await operator.waitForFunction(() => document.getElementById('clipboard-preview').value === 'fra verten');
    await operator.bringToFront();
    assert.equal(await operator.evaluate(() => navigator.clipboard.readText()), 'fra operatøren');
    await operator.click('#btn-copy-received-clip');
    assert.equal(await operator.evaluate(() => navigator.clipboard.readText()), 'fra verten');

    await operator.evaluate(() => navigator.clipboard.writeText(''));
    await operator.click('#btn-send-my-clipboard');
    await waitFor(() => operator.dialogs.includes('Utklippstavlen din er tom.'), { what: 'empty clipboard alert' });
    await endFromOperator();
  });

  test('each disconnect button ends both sides and registers a new passcode', async () => {
    const endings = [
      ['overlay "Koble fra"', () => operator.click('#btn-disconnect')],
      ['connect button during the session', () => operator.$eval('#btn-connect', (b) => b.click())],
      ['host banner "Avslutt fjernstyring"', () => host.click('#btn-host-disconnect')],
    ];
    for (const [name, end] of endings) {
      // Dialling with the host's current passcode proves the last renewal was registered.
      const hostCreds = await startConsentedSession(operator, host);
      const operatorCode = await operator.textContent('#local-passcode');
      await end();
      await Promise.all([waitIdle(operator), waitIdle(host)]);
      assert.notEqual(await host.textContent('#local-passcode'), hostCreds.passcode, name);
      assert.notEqual(await operator.textContent('#local-passcode'), operatorCode, name);
      assert.equal(await operator.$eval('#remote-video', (v) => v.style.display), 'none', name);
      for (const page of [operator, host]) assert.deepEqual(await page.evaluate(ENDLESS_ANIMATIONS), [], `${name}: endless animation after the session`);
    }
    await startConsentedSession(operator, host);
    await endFromOperator();
  });

  test('a request withdrawn before the host answers closes the consent dialog', async () => {
    const hostCreds = await credentials(host);
    await dial(operator, hostCreds.id, hostCreds.passcode);
    await waitForConsent(host);
    await operator.click('#btn-disconnect');
    await host.waitForFunction(() => !document.getElementById('incoming-modal').classList.contains('active'));
    await waitIdle(host);
  });

  test('a second request while the consent dialog is open is refused; the dialog answers the first', async () => {
    const third = await newClient(operatorBrowser);
    try {
      const hostCreds = await credentials(host);
      const opId = await operator.textContent('#local-desk-id');
      await dial(operator, hostCreds.id, hostCreds.passcode);
      const desc = await waitForConsent(host);
      await dial(third, hostCreds.id, hostCreds.passcode);
      await waitFor(() => third.dialogs.includes('Kunne ikke opprette tilkobling: Verten er opptatt i en annen økt.'), { what: 'busy refusal' });
      assert.equal(await host.textContent('#incoming-caller-desc'), desc);
      await host.click('#btn-accept-incoming');
      await waitForPicture(operator);
      assert.equal(await host.textContent('#host-session-text'), `Du fjernstyres nå av ${opId}.`);
      assert.equal(await third.$eval('#remote-video', (v) => v.style.display), 'none');

      // Dialling out while hosting is refused and the running session goes on.
      host.dialogs.length = 0;
      await dial(host, await third.textContent('#local-desk-id'), await third.textContent('#local-passcode'));
      await waitFor(() => host.dialogs.some((m) => m.startsWith('Denne maskinen fjernstyres nå.')), { what: 'hosting alert' });
      assert.equal(await third.$eval('#incoming-modal', (m) => m.classList.contains('active')), false);
      assert.equal(await host.$eval('#host-session-banner', (b) => b.style.display), 'flex');
      await endFromOperator();
    } finally {
      await third.context().close();
    }
  });

  test('the settings dialog moves the page to another signaling server', async () => {
    // A server takes pages of other web origins only when told to.
    const second = await startServer({ args: ['--allowed-origin', server.origin] });
    try {
      await operator.click('#btn-open-settings');
      assert.equal(await operator.inputValue('#setting-vps-domain'), server.wsUrl);
      await operator.fill('#setting-vps-domain', '   ');
      await operator.click('#btn-save-settings');
      assert.equal(await operator.$eval('#settings-modal', (m) => m.classList.contains('active')), false);
      assert.equal(await operator.evaluate(() => localStorage.getItem('skarvo_signaling_url')), null, 'an empty field saves nothing');

      await operator.click('#btn-open-settings');
      await operator.fill('#setting-vps-domain', ` ${second.wsUrl} `);
      await operator.click('#btn-save-settings');
      await operator.waitForFunction(
        (label) => document.getElementById('vps-connection-label').textContent === label,
        `Signalering: 127.0.0.1:${second.port}, ukryptert · Skjerm og data: DTLS-SRTP`,
      );
      await operator.waitForFunction((t) => document.getElementById('status-text').textContent === t, READY_TEXT);
      assert.equal(await operator.evaluate(() => localStorage.getItem('skarvo_signaling_url')), second.wsUrl);
      // The old server no longer knows the operator: dialling it from the host is refused.
      const opId = await operator.textContent('#local-desk-id');
      host.dialogs.length = 0;
      await dial(host, opId, await operator.textContent('#local-passcode'));
      await waitFor(() => host.dialogs.some((m) => m.startsWith('Kunne ikke opprette tilkobling: ')), { what: 'refusal' });
      await waitIdle(host);

      // Moving back through the same dialog.
      await operator.click('#btn-open-settings');
      await operator.fill('#setting-vps-domain', server.wsUrl);
      await operator.click('#btn-save-settings');
      await operator.waitForFunction(
        (label) => document.getElementById('vps-connection-label').textContent === label,
        `Signalering: 127.0.0.1:${server.port}, ukryptert · Skjerm og data: DTLS-SRTP`,
      );
      await credentials(operator);
    } finally {
      await second.close();
    }
  });
});
