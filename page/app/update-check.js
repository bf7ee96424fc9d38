// The update check: the manifest on the product's server, the banner and its buttons.
import { byId, on, setDisplay, setText } from './dom.js';
import { showToast } from './toast.js';
import { productServerOrigin } from './api.js';
import { errorText } from './error-text.js';
import { manifestKey } from '../config.js';
import { base64Bytes, verifyEd25519 } from './ed25519.js';

export const APP_VERSION = '1.0.0';
const MANIFEST_PATH = '/updates/latest.json';
const DEFAULT_NOTES = 'En ny versjon av Skarvo er klar for installasjon.';
const SERVER_KEY = /^[A-Za-z0-9+/]{43}=$/;

function versionPieces(text) {
  return String(text ?? '').split('.').map((piece) => {
    const n = parseInt(piece, 10);
    return Number.isNaN(n) ? 0 : n;
  });
}

// 1 when a is higher, -1 when lower, 0 when equal; pieces compare as numbers, missing ones as 0.
export function compareVersions(a, b) {
  const left = versionPieces(a);
  const right = versionPieces(b);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const x = left[i] ?? 0;
    const y = right[i] ?? 0;
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return 0;
}

// serverKey: 44 characters of standard Base64, from the manifest or the deployment's
// configuration. Without one the plain Windows installer is offered. The name is encoded as
// one path segment because Base64 may hold "/" and "+".
export function installerUrl(platform, origin, serverKey, manifest = null) {
  if (String(platform ?? '').includes('Mac')) return `${origin}/downloads/Vandrel-Fjernhjelp-macOS.dmg`;
  const linuxPackage = linuxPackagePath(platform, manifest);
  if (linuxPackage) return `${origin}${linuxPackage}`;
  if (!SERVER_KEY.test(String(serverKey ?? ''))) return `${origin}/downloads/Vandrel-Fjernhjelp-Windows.exe`;
  let host = '';
  try {
    host = new URL(origin).hostname;
  } catch {
    /* no origin: the host stays empty */
  }
  const file = `Vandrel-Fjernhjelp-host=${host},key=${serverKey}.exe`;
  return `${origin}/downloads/${encodeURIComponent(file)}`;
}

// A 64-bit Linux visitor gets the package the manifest names for that platform, when it names
// one on this server; the path must stay under /downloads/.
function linuxPackagePath(platform, manifest) {
  const text = String(platform ?? '');
  if (!text.includes('Linux') || !/x86_64|amd64/.test(text)) return null;
  const url = manifest?.platforms?.['linux-amd64']?.url;
  if (typeof url !== 'string' || !/^\/downloads\/[^/?#]+$/.test(url) || url.includes('..')) return null;
  return url;
}

let lastManifest = null;

export const UNSIGNED_MANIFEST = 'Oppdateringsinformasjonen er ikke signert av serveren';
const SIGNATURE_HEADER = 'X-Skarvo-Signature';

// With a key, only a manifest signed by it counts: an installer offered by anyone else (a
// tampering proxy, a taken-over mirror) is never shown.
async function fetchManifest(origin, fetchImpl, key) {
  const res = await fetchImpl(`${origin}${MANIFEST_PATH}`, { cache: 'no-store' });
  if (!res.ok) throw new Error('Kunne ikke hente oppdateringsinformasjon');
  if (!key) return res.json();
  const body = new Uint8Array(await res.arrayBuffer());
  const signature = base64Bytes(res.headers?.get?.(SIGNATURE_HEADER));
  const publicKey = base64Bytes(key);
  if (!signature || !publicKey || !(await verifyEd25519(signature, body, publicKey))) throw new Error(UNSIGNED_MANIFEST);
  return JSON.parse(new TextDecoder().decode(body));
}

export async function checkForAppUpdates(manual = false, fetchImpl = globalThis.fetch, key = manifestKey) {
  if (manual) setText('updater-status-text', 'Søker etter oppdateringer...');
  try {
    const manifest = await fetchManifest(productServerOrigin(), fetchImpl, key);
    const version = manifest?.version;
    if (compareVersions(version, APP_VERSION) === 1) {
      lastManifest = manifest;
      setText('update-banner-title', `Ny oppdatering klar (v${version})`);
      setText('update-banner-desc', manifest.notes ? String(manifest.notes) : DEFAULT_NOTES);
      setDisplay('update-banner', 'flex');
      setText('updater-status-text', `Ny versjon v${version} er tilgjengelig!`);
      if (manual) showToast(`Ny versjon v${version} er klar!`, 'info');
    } else {
      setText('updater-status-text', `Skarvo v${APP_VERSION} (Du har nyeste versjon)`);
      if (manual) showToast('Du har allerede den nyeste versjonen av Skarvo', 'success');
    }
  } catch (err) {
    console.warn('[Updater] Check failed:', err);
    if (manual) {
      setText('updater-status-text', `Skarvo v${APP_VERSION} (Kunne ikke nå server)`);
      showToast(`Kunne ikke sjekke oppdateringer: ${errorText(err)}`, 'warning');
    }
  }
}

function openInstaller() {
  const key = lastManifest?.serverKey ?? globalThis.__SKARVO_CONFIG__?.serverKey;
  const url = installerUrl(globalThis.navigator?.platform, productServerOrigin(), key, lastManifest);
  globalThis.open?.(url, '_blank');
  showToast('Laster ned nyeste installasjonspakke...', 'success');
}

export function setupUpdaterListeners() {
  if (byId('btn-dismiss-update')) on('btn-dismiss-update', 'click', () => setDisplay('update-banner', 'none'));
  if (byId('btn-check-updates')) on('btn-check-updates', 'click', () => checkForAppUpdates(true));
  if (byId('btn-update-now')) on('btn-update-now', 'click', openInstaller);
}
