// The browser's download portal: web client or desktop app, with a remembered choice. The
// downloads it offers are the ones the server has.
import { byId, on } from './dom.js';
import { isDesktopApp } from './environment.js';
import { availableDownloads, detectVisitorOS, downloadOffer } from './portal-downloads.js';

export const BYPASS_KEY = 'skarvo_bypass_gateway';

function defaultCanvas() {
  return globalThis.document.createElement('canvas');
}

// Apple silicon unless the graphics driver names Intel; any failure keeps that guess.
export function guessMacIsIntel(createCanvas = defaultCanvas) {
  try {
    const canvas = createCanvas();
    const gl = canvas.getContext('webgl') || canvas.getContext('experimental-webgl');
    if (!gl) return false;
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    if (!info) return false;
    const renderer = gl.getParameter(info.UNMASKED_RENDERER_WEBGL);
    return /intel/i.test(String(renderer ?? ''));
  } catch {
    return false;
  }
}

// search and hash as in location; stored: the bypass key's value (null when absent).
export function shouldBypassPortal({ search = '', hash = '', stored = null } = {}) {
  const params = new URLSearchParams(search);
  return params.get('mode') === 'web' || params.get('direct') === '1' || hash === '#app' || stored === 'true';
}

function readBypass() {
  try {
    return globalThis.localStorage.getItem(BYPASS_KEY);
  } catch {
    return null;
  }
}

export function openWebWorkspace() {
  if (byId('chk-remember-portal-choice')?.checked) {
    try {
      globalThis.localStorage.setItem(BYPASS_KEY, 'true');
    } catch (err) {
      console.warn('[Skarvo] Could not remember the portal choice:', err);
    }
  }
  byId('gateway-portal')?.classList.add('portal-hidden');
}

const BACK_TO_APP =
  '<span>Tilbake til app</span>' +
  '<svg class="icon icon-sm" viewBox="0 0 24 24" aria-hidden="true"><path d="M6 6l12 12M18 6L6 18"/></svg>';

export function showPortal() {
  byId('gateway-portal')?.classList.remove('portal-hidden');
  const skip = byId('btn-portal-skip-top');
  if (skip) skip.innerHTML = BACK_TO_APP;
}

// The server's listing and manifest; either may be missing, and then offers nothing.
async function fetchJson(path, fetchImpl) {
  try {
    const res = await fetchImpl(path, { cache: 'no-cache' });
    if (!res.ok) return null;
    return await res.json();
  } catch (err) {
    console.warn(`[Skarvo] ${path} not readable:`, err);
    return null;
  }
}

export async function loadDownloads(fetchImpl = globalThis.fetch) {
  const [listing, manifest] = await Promise.all([fetchJson('/downloads/', fetchImpl), fetchJson('/updates/latest.json', fetchImpl)]);
  return availableDownloads(listing?.files, manifest);
}

const DOWNLOAD_ICON = '<path d="M12 4v11M7 10l5 5 5-5M5 20h14"/>';
const WEB_ICON = '<path d="M5 12h14M13 6l6 6-6 6"/>';

function showChip({ id, url, text, title }) {
  const chip = byId(id);
  if (!chip) return;
  chip.setAttribute('href', url);
  chip.title = title;
  const label = chip.querySelector('.portal-chip-text');
  if (label) label.textContent = text;
  chip.hidden = false;
}

export function applyDownloadOffer({ suggested, chips }) {
  const label = byId('btn-portal-dl-label');
  if (label) label.textContent = suggested.label;
  const meta = byId('btn-portal-dl-meta');
  if (meta) meta.textContent = suggested.meta;
  const link = byId('btn-portal-smart-dl');
  if (link) {
    link.setAttribute('href', suggested.url ?? '?mode=web');
    link.toggleAttribute('download', Boolean(suggested.url));
  }
  const icon = byId('portal-smart-icon');
  if (icon) icon.innerHTML = suggested.url ? DOWNLOAD_ICON : WEB_ICON;
  for (const chip of chips) showChip(chip);
  const other = byId('portal-other-platforms');
  if (other) other.hidden = chips.length === 0;
}

export function setupPortalLauncher() {
  const portal = byId('gateway-portal');
  if (isDesktopApp) {
    document.documentElement.classList.add('is-desktop-app');
    if (portal) {
      portal.classList.add('portal-hidden');
      portal.style.display = 'none';
    }
    return;
  }
  if (!portal) return;

  const visitor = detectVisitorOS({ isIntelMac: () => guessMacIsIntel() });
  // Without a download for this device (or before the list has come) the button opens the web client.
  on('btn-portal-smart-dl', 'click', (event) => {
    if (event.currentTarget.hasAttribute('download')) return;
    event.preventDefault();
    openWebWorkspace();
  });
  loadDownloads().then((available) => applyDownloadOffer(downloadOffer(visitor, available)));
  on('btn-portal-launch-web', 'click', openWebWorkspace);
  on('btn-portal-skip-top', 'click', openWebWorkspace);
  on('btn-header-download', 'click', showPortal);
  on('nav-downloads', 'click', showPortal);

  const skip = shouldBypassPortal({ search: location.search, hash: location.hash, stored: readBypass() });
  portal.classList.toggle('portal-hidden', skip);
}
