// Steps of a session driven through the page's own controls.
import { waitFor } from './processes.js';

export const READY_TEXT = 'Sikker tilkobling (DTLS-SRTP AES-256)';

export async function credentials(page) {
  await page.waitForFunction(() => /^\d{3} \d{3} \d{3}$/.test(document.getElementById('local-desk-id')?.textContent ?? ''));
  await page.waitForFunction((t) => document.getElementById('status-text')?.textContent === t, READY_TEXT);
  return page.evaluate(() => ({
    id: document.getElementById('local-desk-id').textContent,
    passcode: document.getElementById('local-passcode').textContent,
  }));
}

export async function dial(operator, id, password) {
  await operator.fill('#remote-id-input', id);
  await operator.fill('#remote-pass-input', password);
  await operator.click('#btn-connect');
}

export async function waitForConsent(host) {
  await host.waitForSelector('#incoming-modal.active');
  return host.textContent('#incoming-caller-desc');
}

export async function waitForPicture(operator) {
  await operator.waitForFunction(() => {
    const v = document.getElementById('remote-video');
    return v && v.style.display === 'block' && v.videoWidth > 0 && v.currentTime > 0;
  }, null, { timeout: 60000 });
}

// Operator dials, host consents granting `rights` besides the picture ("view" or "control",
// "clipboard", "files"); resolves once the operator shows the host's picture.
export async function startConsentedSession(operator, host, { rights = [] } = {}) {
  const hostCreds = await credentials(host);
  await credentials(operator);
  await dial(operator, hostCreds.id, hostCreds.passcode);
  await waitForConsent(host);
  for (const right of rights) {
    await host.click(right === 'view' || right === 'control' ? `#incoming-mode-${right}` : `#incoming-right-${right}`);
  }
  await host.click('#btn-accept-incoming');
  await host.waitForFunction(() => document.getElementById('host-session-banner')?.style.display === 'flex');
  await waitForPicture(operator);
  return hostCreds;
}

export async function isIdle(page) {
  return page.evaluate((ready) => {
    const $ = (id) => document.getElementById(id);
    return (
      !$('session-overlay').classList.contains('active') &&
      $('host-session-banner').style.display !== 'flex' &&
      $('btn-connect-text').textContent === 'Koble til enhet' &&
      $('status-pill').className === 'status-pill' &&
      $('status-text').textContent === ready
    );
  }, READY_TEXT);
}

export async function waitIdle(page) {
  await waitFor(() => isIdle(page), { what: 'idle page', timeout: 15000 });
}

export async function toastTexts(page) {
  return page.$$eval('#toast-container .toast', (els) => els.map((e) => e.textContent));
}

export async function waitForToast(page, text) {
  await page.waitForFunction((t) => [...document.querySelectorAll('#toast-container .toast')].some((e) => e.textContent === t), text);
}
