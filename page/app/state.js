// The page's load sequence and its one state record, shared in place by every controller module.
import { isDesktopApp } from './environment.js';
import { defaultSignalingUrl } from '../config.js';
import { chooseStorage, readLocal, localStore, removeLocalQuietly } from './storage.js';
import { generateRandomPasscode, resolveSignalingUrl } from './identity.js';
import { parseRecentList } from './recent-list.js';
import { parseStoredRights } from './session-rights.js';

if (isDesktopApp) document.documentElement.classList.add('is-desktop-app');

export const storage = chooseStorage(isDesktopApp);

if (globalThis.location?.protocol === 'https:' && readLocal('skarvo_signaling_url')?.includes('localhost')) {
  removeLocalQuietly('skarvo_signaling_url');
}

function readStore(store, key) {
  try {
    return store.getItem(key);
  } catch {
    return null;
  }
}

export const state = {
  localId: readStore(storage, 'skarvo_device_id') || '',
  // Kept beside the ID: it is what lets this device have the same ID back.
  deviceSecret: readStore(storage, 'skarvo_device_secret') || '',
  localPasscode: generateRandomPasscode(),
  signalingUrl: resolveSignalingUrl({ localStorage: localStore(), defaultUrl: defaultSignalingUrl }),
  recentConnections: parseRecentList(readLocal('skarvo_recent')),
  inSession: false,
  unreadChat: 0,
  isDrawerOpen: false,
  activeDrawerTab: 'chat',
  authToken: readLocal('skarvo_auth_token') || '',
  // Opens the account's saved permanent passwords; kept beside the token, gone with it.
  vaultKey: readLocal('skarvo_vault_key') || '',
  currentUser: null,
  devices: [],
  activeView: 'desk',
  allowUnattended: readLocal('skarvo_unattended_enabled') === 'true',
  permanentPassword: readLocal('skarvo_permanent_password') || '',
  remoteIsDesktop: true,
  remoteDeviceName: '',
  hasWarnedWebControl: false,
  // Set while this page shares its screen with an accepted operator; only then is input injected.
  isHosting: false,
  // What an unattended session grants, and what the running hosted session grants (null: none runs).
  unattendedRights: parseStoredRights(readLocal('skarvo_unattended_rights')),
  hostRights: null,
  // What the host of the operator's session granted; null when it never said (an earlier version).
  partnerRights: null,
  // Whether what the partner sends lands without a click.
  autoAcceptFiles: readLocal('skarvo_files_auto_accept') === 'true',
  autoApplyClipboard: readLocal('skarvo_clipboard_auto_apply') === 'true',
};
