// The machine's credentials and the small helpers every controller module shares.

export const PASSCODE_ALPHABET = '23456789abcdefghjkmnpqrstuvwxyz';
export const PASSCODE_LENGTH = 6;

// The passcode alone authorises a remote-control session, so it comes from the
// cryptographic generator; bytes at or above 248 (8 x 31) are redrawn to keep every
// character equally likely.
export function generateRandomPasscode(getRandomValues = (a) => globalThis.crypto.getRandomValues(a)) {
  const limit = 256 - (256 % PASSCODE_ALPHABET.length);
  let code = '';
  while (code.length < PASSCODE_LENGTH) {
    const bytes = getRandomValues(new Uint8Array(16));
    for (const b of bytes) {
      if (b < limit && code.length < PASSCODE_LENGTH) code += PASSCODE_ALPHABET[b % PASSCODE_ALPHABET.length];
    }
  }
  return code;
}

export function formatPartnerId(text) {
  const digits = String(text ?? '').replace(/\D/g, '').slice(0, 9);
  return digits.match(/\d{1,3}/g)?.join(' ') ?? '';
}

export function countDigits(text) {
  return String(text ?? '').replace(/\D/g, '').length;
}

export function escapeHtml(value) {
  if (!value) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function readStored(localStorage, key) {
  try {
    return localStorage ? localStorage.getItem(key) : null;
  } catch {
    return null;
  }
}

// env: { location, localStorage, defaultUrl }; the globals when omitted.
export function resolveSignalingUrl(env = {}) {
  const location = env.location ?? globalThis.location;
  const localStorage = 'localStorage' in env ? env.localStorage : safeLocalStorage();
  const defaultUrl = env.defaultUrl;
  const stored = readStored(localStorage, 'skarvo_signaling_url');
  if (location?.protocol === 'https:') {
    if (stored && stored.startsWith('wss://') && !stored.includes('localhost')) return stored;
    return `wss://${location.host}/ws`;
  }
  return stored ? stored : defaultUrl;
}

export function safeLocalStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}
