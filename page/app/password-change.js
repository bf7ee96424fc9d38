// Changing the account password. The vault key is wrapped anew in the same request, so the saved
// permanent passwords stay usable and no entry has to be encrypted again.
import { state } from './state.js';
import { byId, on, setDisplay } from './dom.js';
import { showToast } from './toast.js';
import { apiRequest } from './api.js';
import { keepToken, sessionFromAnswer } from './accounts.js';
import { passwordProblem } from './common-passwords.js';
import { errorText } from './error-text.js';
import { wrapVaultKey } from './vault.js';
import { UNLOCK_TEXT } from './vault-key.js';

export async function changeAccountPassword(currentPassword, newPassword) {
  const problem = passwordProblem(newPassword);
  if (problem) throw new Error(problem);
  // Without the key here the new password could not open the saved passwords afterwards.
  if (!state.vaultKey) throw new Error(UNLOCK_TEXT);
  const vault = await wrapVaultKey(state.vaultKey, newPassword);
  const answer = await apiRequest('/api/auth/password', 'POST', { currentPassword, newPassword, vault });
  // Every other sign-in has ended; this device goes on with the token it was given.
  keepToken(sessionFromAnswer(answer).token);
}

function setPasswordAlert(message) {
  const box = byId('password-alert');
  if (!box) return;
  box.textContent = message ?? '';
  box.style.display = message ? 'block' : 'none';
}

export function openPasswordModal() {
  setPasswordAlert();
  byId('password-modal')?.classList.add('active');
  byId('password-current')?.focus();
}

export function closePasswordModal() {
  byId('password-modal')?.classList.remove('active');
  byId('form-password')?.reset();
  setPasswordAlert();
}

async function submitPasswordChange(event) {
  event.preventDefault();
  setPasswordAlert();
  const current = byId('password-current')?.value ?? '';
  const wanted = byId('password-new')?.value ?? '';
  const button = byId('btn-submit-password');
  if (button) {
    button.textContent = 'Bytter passord...';
    button.disabled = true;
  }
  try {
    await changeAccountPassword(current, wanted);
    closePasswordModal();
    showToast('Passordet er byttet. Andre enheter må logge inn på nytt.', 'success');
  } catch (err) {
    setPasswordAlert(errorText(err));
  } finally {
    if (button) {
      button.textContent = 'Bytt passord';
      button.disabled = false;
    }
  }
}

export function setupPasswordChange() {
  on('popover-btn-password', 'click', () => {
    setDisplay('user-popover', 'none');
    openPasswordModal();
  });
  on('btn-close-password', 'click', () => closePasswordModal());
  on('password-modal', 'click', (event) => {
    if (event.target === event.currentTarget) closePasswordModal();
  });
  on('form-password', 'submit', submitPasswordChange);
}
