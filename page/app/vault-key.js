// This device's copy of the account's vault key, and the way to get it back when it is missing.
import { state } from './state.js';
import { byId } from './dom.js';
import { removeLocalQuietly, writeLocalQuietly } from './storage.js';
import { openAuthModal, setAuthAlert } from './auth-dialog.js';
import { apiRequest } from './api.js';
import { createVault, openVault } from './vault.js';

const VAULT_KEY = 'skarvo_vault_key';

export const UNLOCK_TEXT =
  'De lagrede faste passordene er låst på denne enheten. Logg inn på nytt med passordet ditt for å låse dem opp.';

export function keepVaultKey(rawKey) {
  state.vaultKey = rawKey;
  writeLocalQuietly(VAULT_KEY, rawKey);
}

export function forgetVaultKey() {
  state.vaultKey = '';
  removeLocalQuietly(VAULT_KEY);
}

// A sign-in from before this device kept the key: the password is needed once more.
export function askToUnlock() {
  openAuthModal('login');
  const email = byId('login-email');
  if (email) email.value = state.currentUser?.email ?? '';
  setAuthAlert(UNLOCK_TEXT);
  byId('login-password')?.focus();
}

// After a sign-in with `password`: opens the account's vault, or gives an account from before
// vaults its first one. When two devices race, the one the server kept is used.
export async function unlockVault(vault, password) {
  if (vault) {
    keepVaultKey(await openVault(vault, password));
    return;
  }
  const made = await createVault(password);
  const kept = (await apiRequest('/api/auth/vault', 'POST', { vault: made.vault }))?.vault;
  keepVaultKey(kept?.key === made.vault.key ? made.rawKey : await openVault(kept, password));
}
