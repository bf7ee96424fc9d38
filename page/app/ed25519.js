// Ed25519 signature verification (RFC 8032), for the update manifest: the web engine of the
// desktop app offers no Ed25519 in WebCrypto. Verification only, on public data, so constant
// time does not matter here.
const P = 2n ** 255n - 19n;
const L = 2n ** 252n + 27742317777372353535851937790883648493n;

const mod = (a, m = P) => {
  const r = a % m;
  return r >= 0n ? r : r + m;
};

function pow(base, exponent) {
  let result = 1n;
  let b = mod(base);
  let e = exponent;
  while (e > 0n) {
    if (e & 1n) result = mod(result * b);
    b = mod(b * b);
    e >>= 1n;
  }
  return result;
}

const inv = (a) => pow(a, P - 2n);
const D = mod(-121665n * inv(121666n));
const SQRT_M1 = pow(2n, (P - 1n) / 4n);
const IDENTITY = { X: 0n, Y: 1n, Z: 1n, T: 0n };

// Extended coordinates; the addition law is complete, so it doubles as well.
function add(p, q) {
  const a = mod((p.Y - p.X) * (q.Y - q.X));
  const b = mod((p.Y + p.X) * (q.Y + q.X));
  const c = mod(2n * D * p.T * q.T);
  const d = mod(2n * p.Z * q.Z);
  const e = b - a;
  const f = d - c;
  const g = d + c;
  const h = b + a;
  return { X: mod(e * f), Y: mod(g * h), T: mod(e * h), Z: mod(f * g) };
}

function multiply(scalar, point) {
  let result = IDENTITY;
  let addend = point;
  for (let s = scalar; s > 0n; s >>= 1n) {
    if (s & 1n) result = add(result, addend);
    addend = add(addend, addend);
  }
  return result;
}

function littleEndian(bytes) {
  let n = 0n;
  for (let i = bytes.length - 1; i >= 0; i--) n = (n << 8n) | BigInt(bytes[i]);
  return n;
}

function decodePoint(bytes) {
  const copy = Uint8Array.from(bytes);
  const sign = copy[31] >> 7;
  copy[31] &= 0x7f;
  const y = littleEndian(copy);
  if (y >= P) return null;
  const y2 = mod(y * y);
  const x2 = mod((y2 - 1n) * inv(D * y2 + 1n));
  let x = pow(x2, (P + 3n) / 8n);
  if (mod(x * x - x2) !== 0n) x = mod(x * SQRT_M1);
  if (mod(x * x - x2) !== 0n) return null;
  if (x === 0n && sign === 1) return null;
  if (Number(x & 1n) !== sign) x = P - x;
  return { X: x, Y: y, Z: 1n, T: mod(x * y) };
}

function encodePoint(point) {
  const zInverse = inv(point.Z);
  const x = mod(point.X * zInverse);
  let y = mod(point.Y * zInverse);
  const out = new Uint8Array(32);
  for (let i = 0; i < 32; i++, y >>= 8n) out[i] = Number(y & 0xffn);
  out[31] |= Number(x & 1n) << 7;
  return out;
}

const BASE = decodePoint(Uint8Array.from({ length: 32 }, (_, i) => (i === 0 ? 0x58 : 0x66)));

const sameBytes = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

// Whether `signature` (64 bytes) is `publicKey`'s (32 bytes) signature of `message` (bytes).
export async function verifyEd25519(signature, message, publicKey) {
  if (signature?.length !== 64 || publicKey?.length !== 32) return false;
  const r = signature.subarray(0, 32);
  const s = littleEndian(signature.subarray(32));
  if (s >= L) return false;
  const a = decodePoint(publicKey);
  const rPoint = decodePoint(r);
  if (!a || !rPoint) return false;
  const digest = new Uint8Array(
    await globalThis.crypto.subtle.digest('SHA-512', new Uint8Array([...r, ...publicKey, ...message])),
  );
  const k = mod(littleEndian(digest), L);
  return sameBytes(encodePoint(multiply(s, BASE)), encodePoint(add(rPoint, multiply(k, a))));
}

// Standard Base64 to bytes; null when the text is not Base64.
export function base64Bytes(text) {
  try {
    return Uint8Array.from(globalThis.atob(String(text ?? '').trim()), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}
