// The credential card (id, passcode) and the unattended-access settings of this machine.
import { state } from './state.js';
import { writeLocal } from './storage.js';
import { generateRandomPasscode } from './identity.js';
import { rtc, unattendedOptions } from './transport.js';
import { flashButton } from './flash.js';
import { showToast } from './toast.js';
import { playNotificationSound } from './sound.js';
import { byId } from './dom.js';
import { errorText } from './error-text.js';
import { passwordProblem } from './common-passwords.js';

const NO_ID = '--- --- ---';

export function showLocalId() {
  const el = byId('local-desk-id');
  if (el) el.textContent = state.localId || NO_ID;
}

export function showPasscode() {
  const el = byId('local-passcode');
  if (el) el.textContent = state.localPasscode;
}

// A new passcode, shown and registered; used by the refresh button and at every session end.
export function renewPasscode({ withUnattended }) {
  state.localPasscode = generateRandomPasscode();
  showPasscode();
  if (withUnattended) rtc?.updateCredentials(state.localPasscode, unattendedOptions());
  else rtc?.updateCredentials(state.localPasscode);
}

// The copy buttons give no error feedback; a refusal is only logged.
function copyText(text) {
  Promise.resolve()
    .then(() => navigator.clipboard.writeText(text))
    .catch((err) => console.warn('[Skarvo] Copy to the clipboard failed:', err));
}

function onClick(id, handler) {
  const button = byId(id);
  button?.addEventListener('click', (event) => handler(event, button));
}

export function setupCredentialCard() {
  onClick('btn-copy-id', (_e, button) => {
    copyText(state.localId.replace(/\s/g, ''));
    flashButton(button);
  });
  onClick('btn-copy-pass', (_e, button) => {
    copyText(state.localPasscode);
    flashButton(button);
  });
  onClick('btn-refresh-pass', (_e, button) => {
    renewPasscode({ withUnattended: false });
    flashButton(button);
  });
}

function storeSetting(key, value) {
  try {
    writeLocal(key, value);
  } catch (err) {
    console.error('[Skarvo] Could not store', key, err);
    showToast(`Kunne ikke lagre innstillingen: ${errorText(err)}`, 'warning');
  }
}

// Without a saved password nobody can connect unattended yet, whatever the switch says.
function unattendedSwitchText() {
  if (!state.allowUnattended) return 'Uovervåket tilgang deaktivert';
  if (!state.permanentPassword) return 'Lagre et permanent passord for å slå på uovervåket tilgang.';
  return 'Uovervåket tilgang aktivert for denne maskinen';
}

export function setupUnattendedSettings() {
  const toggle = byId('toggle-unattended');
  const block = byId('unattended-inputs');
  const field = byId('unattended-pass-input');
  const showBlock = () => {
    if (block) block.style.display = state.allowUnattended ? 'flex' : 'none';
  };
  if (toggle) toggle.checked = state.allowUnattended;
  showBlock();
  if (field) field.value = state.permanentPassword;
  // Saved by an earlier version that took any password; the server now ignores it.
  if (state.allowUnattended && state.permanentPassword && passwordProblem(state.permanentPassword)) {
    showToast('Det faste passordet er for svakt, så uovervåket tilgang er av. Velg et nytt passord.', 'warning');
  }

  toggle?.addEventListener('change', () => {
    state.allowUnattended = toggle.checked;
    storeSetting('skarvo_unattended_enabled', state.allowUnattended ? 'true' : 'false');
    showBlock();
    rtc?.updateCredentials(state.localPasscode, unattendedOptions());
    showToast(unattendedSwitchText(), 'info');
  });

  byId('btn-save-unattended')?.addEventListener('click', (event) => {
    event.preventDefault();
    const password = (field?.value ?? '').trim();
    // An empty field would silently switch unattended access off; the saved password stays.
    if (!password) {
      alert('Skriv inn et permanent passord før du lagrer.');
      field?.focus();
      return;
    }
    // Anyone may dial with this password and guess it, so a weak one is not kept (the server
    // would ignore it anyway).
    const problem = passwordProblem(password);
    if (problem) {
      showToast(`Det faste passordet ble ikke lagret. ${problem.replace(/\.?$/, '.')}`, 'warning');
      field?.focus();
      return;
    }
    state.permanentPassword = password;
    storeSetting('skarvo_permanent_password', state.permanentPassword);
    rtc?.updateCredentials(state.localPasscode, unattendedOptions());
    showToast('Permanent passord er lagret og oppdatert!', 'success');
    playNotificationSound();
  });

  byId('btn-toggle-unattended-pass')?.addEventListener('click', (event) => {
    event.preventDefault();
    if (field) field.type = field.type === 'password' ? 'text' : 'password';
  });
}
