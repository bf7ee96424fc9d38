// The host's side of the session rights: what the running session grants, the banner's switches
// to change it, and telling the partner. Enforcement reads state.hostRights where input, files
// and clipboard texts arrive.
import { state } from './state.js';
import { rtc } from './transport.js';
import { isDesktopApp } from './environment.js';
import { RIGHT_NAMES, normaliseRights } from './session-rights.js';
import { releaseHostInput } from './remote-input.js';
import { byId } from './dom.js';

function showSwitches() {
  for (const name of RIGHT_NAMES) {
    const box = byId(`host-right-${name}`);
    if (!box) continue;
    box.checked = Boolean(state.hostRights?.[name]);
    // A browser page cannot inject, so it never offers control.
    if (name === 'control') box.disabled = !isDesktopApp;
  }
}

function grant(rights) {
  const before = state.hostRights;
  state.hostRights = normaliseRights(rights);
  // Whatever the partner holds down is let go before its input stops landing.
  if (before?.control && !state.hostRights.control) releaseHostInput();
  rtc?.setSessionRights(state.hostRights);
  showSwitches();
}

// Set before the answer goes out, so the partner's first input already meets the rights.
export function startHostRights(rights) {
  grant(rights);
}

export function endHostRights() {
  state.hostRights = null;
  showSwitches();
}

export function setupHostRightsSwitches() {
  for (const name of RIGHT_NAMES) {
    const box = byId(`host-right-${name}`);
    box?.addEventListener('change', () => {
      if (!state.hostRights) return;
      grant({ ...state.hostRights, [name]: box.checked });
    });
  }
}
