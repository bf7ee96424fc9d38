// Accounts: the account button and popover, signing in, restoring and ending a sign-in.
import { state } from './state.js';
import { byId, on, setDisplay, setText } from './dom.js';
import { showToast } from './toast.js';
import { switchView } from './views.js';
import { removeLocalQuietly, writeLocal } from './storage.js';
import { apiBase, apiRequest, INVALID_REPLY, onTokenRefused, sendApiRequest } from './api.js';
import { loadDevices } from './devices.js';
import { passwordProblem } from './common-passwords.js';
import { closeAuthModal, openAuthModal, setAuthAlert, switchAuthTab } from './auth-dialog.js';
import { errorText } from './error-text.js';
import { createVault } from './vault.js';
import { forgetVaultKey, keepVaultKey, unlockVault } from './vault-key.js';
import { closeSignInsModal, openSignInsModal, setupSignInListeners } from './sign-ins.js';

const TOKEN_KEY = 'skarvo_auth_token';

// A success answer must carry both; anything else is refused before it is stored.
export function sessionFromAnswer(answer) {
  const token = answer?.token;
  const user = answer?.user;
  if (typeof token !== 'string' || token === '' || user === null || typeof user !== 'object' || Array.isArray(user)) {
    throw new Error(INVALID_REPLY);
  }
  return { token, user };
}

function hidePopover() {
  setDisplay('user-popover', 'none');
}

export function updateUserAuthUI() {
  const user = state.currentUser;
  if (user) {
    setText('auth-user-label', user.name ?? '');
    byId('btn-auth-user')?.classList.add('logged-in');
    setText('user-display-name', user.name ?? '');
    setText('user-display-email', user.email ?? '');
    setDisplay('devices-auth-cta', 'none');
    setDisplay('devices-container', 'flex');
  } else {
    setText('auth-user-label', 'Logg inn');
    byId('btn-auth-user')?.classList.remove('logged-in');
    setDisplay('devices-auth-cta', 'flex');
    setDisplay('devices-container', 'none');
  }
}

export function keepToken(token) {
  state.authToken = token;
  writeLocal(TOKEN_KEY, token);
}

// The vault key goes with the token: without a sign-in this device holds neither.
function forgetToken() {
  state.authToken = '';
  removeLocalQuietly(TOKEN_KEY);
  forgetVaultKey();
}

// `openKey(answer)` leaves the vault key of the signed-in account on this device.
async function signIn(path, body, welcome, openKey) {
  const answer = await apiRequest(path, 'POST', body);
  const { token, user } = sessionFromAnswer(answer);
  forgetVaultKey();
  keepToken(token);
  state.currentUser = user;
  updateUserAuthUI();
  try {
    await openKey(answer);
  } catch (err) {
    // Signed in all the same; saved passwords stay locked and are asked for again when used.
    console.error('[Skarvo] Could not unlock the saved passwords:', err);
    showToast(`De lagrede faste passordene kunne ikke låses opp: ${errorText(err)}`, 'warning');
  }
  await loadDevices();
  showToast(`${welcome}${user.name ?? ''}`, 'success');
  closeAuthModal();
}

export function handleLogin(email, password) {
  return signIn('/api/auth/login', { email, password }, 'Logget inn som ', (answer) =>
    unlockVault(answer?.vault ?? null, password),
  );
}

export async function handleRegister(name, email, password) {
  // The service refuses these too; saying so here saves a round trip.
  const problem = passwordProblem(password);
  if (problem) throw new Error(problem);
  const made = await createVault(password);
  return signIn('/api/auth/register', { name, email, password, vault: made.vault }, 'Velkommen! Konto opprettet for ', () =>
    keepVaultKey(made.rawKey),
  );
}

function showSignedOut() {
  forgetToken();
  state.currentUser = null;
  state.devices = [];
  updateUserAuthUI();
  hidePopover();
  closeSignInsModal();
}

// The server ended this sign-in (from another device, by a password change, or by expiry).
function signedOutByServer() {
  showSignedOut();
  showToast('Du er logget ut: påloggingen ble avsluttet eller er utløpt. Logg inn på nytt.', 'warning');
}

export function handleLogout() {
  // The token is ended on the server too, so a copy of it left anywhere stops working; signing
  // out here does not wait for that, nor depend on it.
  if (state.authToken) {
    sendApiRequest('/api/auth/logout', 'POST', undefined, { token: state.authToken, base: apiBase() }).catch((err) =>
      console.warn('[Skarvo] Sign-out not confirmed by the server:', err),
    );
  }
  showSignedOut();
  switchView('desk');
  showToast('Du er logget ut', 'info');
}

export async function loadCurrentUser() {
  if (!state.authToken) {
    state.currentUser = null;
    updateUserAuthUI();
    return;
  }
  try {
    const answer = await apiRequest('/api/auth/me');
    const user = answer?.user;
    // Without a user the token cannot be trusted either: start signed out.
    if (user === null || typeof user !== 'object') throw new Error(INVALID_REPLY);
    state.currentUser = user;
    updateUserAuthUI();
    loadDevices();
  } catch (err) {
    console.warn('[Skarvo] Token invalid or expired, resetting auth:', err);
    forgetToken();
    state.currentUser = null;
    updateUserAuthUI();
  }
}

// Runs a form's request with its button showing progress; failures go to the alert box.
async function submitWith(buttonId, busyText, idleText, run) {
  setAuthAlert();
  const button = byId(buttonId);
  if (button) {
    button.textContent = busyText;
    button.disabled = true;
  }
  try {
    await run();
  } catch (err) {
    setAuthAlert(errorText(err));
  } finally {
    if (button) {
      button.textContent = idleText;
      button.disabled = false;
    }
  }
}

export function setupAccountListeners() {
  onTokenRefused(signedOutByServer);
  setupSignInListeners(handleLogout);
  on('btn-auth-user', 'click', (event) => {
    event.stopPropagation();
    if (!state.currentUser) {
      openAuthModal('login');
      return;
    }
    const popover = byId('user-popover');
    if (popover) popover.style.display = popover.style.display === 'none' || !popover.style.display ? 'flex' : 'none';
  });
  document.addEventListener('click', (event) => {
    const popover = byId('user-popover');
    if (!popover || popover.style.display === 'none') return;
    if (popover.contains(event.target) || byId('btn-auth-user')?.contains(event.target)) return;
    hidePopover();
  });
  on('popover-btn-devices', 'click', () => {
    hidePopover();
    switchView('devices');
  });
  on('popover-btn-sign-ins', 'click', () => {
    hidePopover();
    openSignInsModal();
  });
  on('popover-btn-logout', 'click', () => handleLogout());
  on('btn-cta-login', 'click', () => openAuthModal('login'));
  on('btn-close-auth', 'click', () => closeAuthModal());
  on('auth-modal', 'click', (event) => {
    if (event.target === event.currentTarget) closeAuthModal();
  });
  on('tab-auth-login', 'click', () => switchAuthTab('login'));
  on('tab-auth-register', 'click', () => switchAuthTab('register'));
  on('form-login', 'submit', (event) => {
    event.preventDefault();
    const email = (byId('login-email')?.value ?? '').trim();
    const password = byId('login-password')?.value ?? '';
    return submitWith('btn-submit-login', 'Logger inn...', 'Logg inn', () => handleLogin(email, password));
  });
  on('form-register', 'submit', (event) => {
    event.preventDefault();
    const name = (byId('reg-name')?.value ?? '').trim();
    const email = (byId('reg-email')?.value ?? '').trim();
    const password = byId('reg-password')?.value ?? '';
    return submitWith('btn-submit-register', 'Oppretter konto...', 'Opprett gratis konto', () =>
      handleRegister(name, email, password),
    );
  });
}
