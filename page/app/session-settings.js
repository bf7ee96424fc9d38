// The settings of what the partner may do: the rights of an unattended session, and whether
// received files and clipboard texts land without a click. Stored beside the other settings.
import { state } from './state.js';
import { writeLocal } from './storage.js';
import { RIGHT_NAMES } from './session-rights.js';
import { showToast } from './toast.js';
import { byId } from './dom.js';

function store(key, value) {
  try {
    writeLocal(key, value);
  } catch (err) {
    console.error('[Skarvo] Could not store', key, err);
    showToast(`Kunne ikke lagre innstillingen: ${err.message}`, 'warning');
  }
}

function bindFlag(id, field, key) {
  const box = byId(id);
  if (!box) return;
  box.checked = state[field];
  box.addEventListener('change', () => {
    state[field] = box.checked;
    store(key, box.checked ? 'true' : 'false');
  });
}

export function setupSessionSettings() {
  for (const name of RIGHT_NAMES) {
    const box = byId(`unattended-right-${name}`);
    if (!box) continue;
    box.checked = state.unattendedRights[name];
    box.addEventListener('change', () => {
      state.unattendedRights = { ...state.unattendedRights, [name]: box.checked };
      store('skarvo_unattended_rights', JSON.stringify(state.unattendedRights));
    });
  }
  bindFlag('setting-auto-files', 'autoAcceptFiles', 'skarvo_files_auto_accept');
  bindFlag('setting-auto-clipboard', 'autoApplyClipboard', 'skarvo_clipboard_auto_apply');
}
