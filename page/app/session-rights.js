// What the host lets the partner do in a session, and how each side reads it. Seeing the screen
// comes with every accepted session; control (mouse and keyboard), the clipboard and files are
// granted one by one by the host's user.

export const RIGHT_NAMES = ['control', 'clipboard', 'files'];

// A consent or an unattended session grants control unless the user says otherwise; the clipboard
// and files only when asked for.
export const DEFAULT_RIGHTS = Object.freeze({ control: true, clipboard: false, files: false });

export const RIGHTS_MESSAGE_TYPE = 'session_rights';

export const RIGHT_LABELS = {
  control: 'Styre mus og tastatur',
  clipboard: 'Utveksle utklippstavle',
  files: 'Sende filer til deg',
};

export const REFUSALS = {
  control: 'Verten har bare gitt tilgang til å se skjermen.',
  clipboard: 'Verten har ikke gitt tilgang til utklippstavlen.',
  files: 'Verten har ikke gitt tilgang til filoverføring.',
};

// Only the three booleans survive; anything missing or of another type takes the fallback's value.
export function normaliseRights(value, fallback = DEFAULT_RIGHTS) {
  const out = {};
  for (const name of RIGHT_NAMES) {
    out[name] = typeof value?.[name] === 'boolean' ? value[name] : Boolean(fallback[name]);
  }
  return out;
}

// Stored as JSON; a missing or unreadable value gives the defaults.
export function parseStoredRights(text) {
  if (typeof text !== 'string' || text === '') return { ...DEFAULT_RIGHTS };
  try {
    return normaliseRights(JSON.parse(text));
  } catch {
    return { ...DEFAULT_RIGHTS };
  }
}

// What a session starts with: control needs a desktop that can inject and a picture to aim at.
export function rightsAtStart(chosen, { canInject, hasPicture }) {
  const rights = normaliseRights(chosen);
  if (!canInject || !hasPicture) rights.control = false;
  return rights;
}

export function rightsMessage(rights) {
  return { type: RIGHTS_MESSAGE_TYPE, ...normaliseRights(rights) };
}

// The operator's reading of the host's message; null for anything that is not one.
export function rightsFromMessage(msg) {
  if (msg?.type !== RIGHTS_MESSAGE_TYPE) return null;
  const rights = {};
  for (const name of RIGHT_NAMES) rights[name] = msg[name] === true;
  return rights;
}

// On the operator: what a right allows. A host that never said (an earlier version) allows
// everything it did before.
export function allows(partnerRights, name) {
  return partnerRights ? partnerRights[name] === true : true;
}

export function refusalFor(partnerRights, name) {
  return allows(partnerRights, name) ? null : REFUSALS[name];
}

const BADGES = {
  control: {
    text: 'Full kontroll',
    background: 'rgba(34, 197, 94, 0.18)',
    color: '#22c55e',
    title: 'Verten kjører Skarvo skrivebordsapp med full støtte for mus og tastatur.',
  },
  browser: {
    text: 'Kun visning (Nettleser)',
    background: 'rgba(234, 179, 8, 0.2)',
    color: '#eab308',
    title: 'Verten er tilkoblet via nettleser. For å styre mus og tastatur må verten åpne Skarvo-appen.',
  },
  viewOnly: {
    text: 'Kun visning',
    background: 'rgba(234, 179, 8, 0.2)',
    color: '#eab308',
    title: 'Verten har gitt tilgang til å se skjermen, ikke til å styre mus og tastatur.',
  },
};

// The operator's mode badge: a browser host never takes input; a desktop host as it granted.
export function modeBadge(partnerRights, isDesktop) {
  if (!isDesktop) return BADGES.browser;
  return allows(partnerRights, 'control') ? BADGES.control : BADGES.viewOnly;
}
