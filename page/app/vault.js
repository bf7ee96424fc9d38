// The account's vault: a random key that encrypts the saved permanent passwords. The server keeps
// it only wrapped with a key derived from the account password, so it never holds a usable one.

const ITERATIONS = 600000;
const VERSION = 'v1';

// Without a secure context (plain http away from this machine) the browser offers no crypto.
function subtle() {
  const engine = globalThis.crypto?.subtle;
  if (!engine) throw new Error('Nettleseren kan ikke kryptere her. Åpne siden over https.');
  return engine;
}

function toBase64(bytes) {
  let text = '';
  for (const b of new Uint8Array(bytes)) text += String.fromCharCode(b);
  return btoa(text);
}

function fromBase64(text) {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) out[i] = raw.charCodeAt(i);
  return out;
}

function randomBytes(n) {
  return globalThis.crypto.getRandomValues(new Uint8Array(n));
}

async function passwordKey(password, salt) {
  const material = await subtle().importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveKey']);
  return subtle().deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations: ITERATIONS },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

function aesKey(rawKey) {
  return subtle().importKey('raw', fromBase64(rawKey), 'AES-GCM', false, ['encrypt', 'decrypt']);
}

async function seal(key, bytes) {
  const iv = randomBytes(12);
  const sealed = await subtle().encrypt({ name: 'AES-GCM', iv }, key, bytes);
  return `${VERSION}:${toBase64(iv)}:${toBase64(sealed)}`;
}

// Null when the text is not ours or does not open with this key (altered, or another key).
async function unseal(key, text) {
  const parts = String(text ?? '').split(':');
  if (parts.length !== 3 || parts[0] !== VERSION) return null;
  try {
    return new Uint8Array(await subtle().decrypt({ name: 'AES-GCM', iv: fromBase64(parts[1]) }, key, fromBase64(parts[2])));
  } catch {
    return null;
  }
}

// The vault key wrapped for this password, as the server stores it.
export async function wrapVaultKey(rawKey, password) {
  const salt = randomBytes(16);
  return { salt: toBase64(salt), key: await seal(await passwordKey(password, salt), fromBase64(rawKey)) };
}

// A new vault: the key to keep on this device (Base64) and its wrapped form for the server.
export async function createVault(password) {
  const rawKey = toBase64(randomBytes(32));
  return { rawKey, vault: await wrapVaultKey(rawKey, password) };
}

export async function openVault(vault, password) {
  let salt;
  try {
    salt = fromBase64(String(vault?.salt ?? ''));
  } catch {
    salt = null;
  }
  const raw = salt && (await unseal(await passwordKey(password, salt), vault?.key));
  if (!raw || raw.length !== 32) throw new Error('Nøkkelen for lagrede passord kunne ikke åpnes med dette passordet');
  return toBase64(raw);
}

export async function sealPassword(rawKey, password) {
  return seal(await aesKey(rawKey), new TextEncoder().encode(password));
}

// Null when the box does not open with this key.
export async function openPassword(rawKey, box) {
  const bytes = await unseal(await aesKey(rawKey), box);
  return bytes ? new TextDecoder().decode(bytes) : null;
}
