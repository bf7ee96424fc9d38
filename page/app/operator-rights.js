// The operator's side of the session rights: what the host granted, shown on the mode badge and
// on the buttons it affects. A host that never says (an earlier version) leaves everything as it
// was; input the host does not take is not sent.
import { state } from './state.js';
import { modeBadge, rightsFromMessage } from './session-rights.js';
import { releaseOperatorInput } from './remote-input.js';
import { showClipboardRight } from './clipboard-panel.js';
import { showFilesRight } from './file-panel.js';
import { showToast } from './toast.js';
import { byId } from './dom.js';

export function showModeBadge() {
  const mode = modeBadge(state.partnerRights, state.remoteIsDesktop);
  const badge = byId('session-mode-badge');
  if (!badge) return;
  badge.textContent = mode.text;
  badge.style.background = mode.background;
  badge.style.color = mode.color;
  badge.title = mode.title;
}

function showAll() {
  showModeBadge();
  showClipboardRight();
  showFilesRight();
}

function describe(rights) {
  const parts = [rights.control ? 'styre mus og tastatur' : 'bare se skjermen'];
  if (rights.clipboard) parts.push('utklippstavle');
  if (rights.files) parts.push('filer');
  return parts.join(', ');
}

// The transport's onSessionRights. Only the page that dialled reads them: a host takes no orders
// from its partner about its own rights.
export function handlePartnerRights(msg) {
  if (state.isHosting) return;
  const rights = rightsFromMessage(msg);
  if (!rights) return;
  const before = state.partnerRights;
  if (before?.control && !rights.control) releaseOperatorInput();
  state.partnerRights = rights;
  showAll();
  if (before && JSON.stringify(before) !== JSON.stringify(rights)) {
    showToast(`Verten endret tilgangen din: ${describe(rights)}.`, 'info');
  }
}

export function resetPartnerRights() {
  state.partnerRights = null;
  showClipboardRight();
  showFilesRight();
}
