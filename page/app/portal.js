// The browser's download portal: web client or desktop app, with a remembered choice.
import { byId, on } from './dom.js';
import { isDesktopApp } from './environment.js';
import { APP_VERSION } from './update-check.js';

export const BYPASS_KEY = 'skarvo_bypass_gateway';

export const DOWNLOAD_CHOICES = Object.freeze({
  windows: { type: 'windows', name: 'Windows', url: '/downloads/Vandrel-Fjernhjelp-Windows.exe', meta: '64-bit .exe · v1.0.0 (26 MB)' },
  'mac-arm': { type: 'mac-arm', name: 'macOS (Apple Silicon)', url: '/downloads/Vandrel-Fjernhjelp-macOS-AppleSilicon.dmg', meta: 'Apple Silicon .dmg · v1.0.0 (4,5 MB)' },
  'mac-intel': { type: 'mac-intel', name: 'macOS (Intel)', url: '/downloads/Vandrel-Fjernhjelp-macOS-Intel.dmg', meta: 'Intel .dmg · v1.0.0 (37 MB)' },
  linux: { type: 'linux', name: 'Linux', url: '#linux', meta: 'Web-klient / Kildekode · v1.0.0' },
  // The server ships the Debian package of its own version under this name.
  'linux-deb': {
    type: 'linux',
    name: 'Linux',
    url: `/downloads/skarvo_${APP_VERSION}_amd64.deb`,
    meta: `64-bit .deb · v${APP_VERSION}`,
  },
});

const LINUX_DOWNLOAD_TEXT =
  'Skarvo for Linux: Web-klienten støttes i alle moderne Linux-nettlesere. Du kan også kompilere desktop-binæren fra Skarvo GitHub-repoet.';
const LINUX_CHIP_TEXT = 'Skarvo for Linux: Web-klienten støttes i alle moderne Linux-nettlesere med full WebRTC.';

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

// env: { userAgent, platform, createCanvas }; the browser's own when omitted.
export function detectVisitorOS(env = {}) {
  const nav = globalThis.navigator ?? {};
  const ua = String(env.userAgent ?? nav.userAgent ?? '');
  const platform = String(env.platform ?? nav.platform ?? '');
  const has = (text, words) => words.some((w) => text.includes(w));

  if (has(platform, ['Macintosh', 'MacIntel', 'MacPPC', 'Mac68K']) || ua.includes('Mac OS X')) {
    return guessMacIsIntel(env.createCanvas) ? DOWNLOAD_CHOICES['mac-intel'] : DOWNLOAD_CHOICES['mac-arm'];
  }
  if (has(platform, ['Win32', 'Win64', 'Windows', 'WinCE']) || ua.includes('Windows')) return DOWNLOAD_CHOICES.windows;
  if (platform.includes('Linux') || ua.includes('Linux')) {
    return /x86_64|amd64/.test(`${platform} ${ua}`) ? DOWNLOAD_CHOICES['linux-deb'] : DOWNLOAD_CHOICES.linux;
  }
  return DOWNLOAD_CHOICES.windows;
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

function applyDownloadChoice(choice) {
  const label = byId('btn-portal-dl-label');
  if (label) label.textContent = `Last ned for ${choice.name}`;
  const meta = byId('btn-portal-dl-meta');
  if (meta) meta.textContent = choice.meta;
  const link = byId('btn-portal-smart-dl');
  if (!link) return;
  link.setAttribute('href', choice.url);
  if (choice.url === '#linux') {
    link.removeAttribute('download');
    link.addEventListener('click', (event) => {
      event.preventDefault();
      event.stopPropagation();
      alert(LINUX_DOWNLOAD_TEXT);
    });
  }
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

  applyDownloadChoice(detectVisitorOS());
  on('chip-linux', 'click', (event) => {
    event.preventDefault();
    alert(LINUX_CHIP_TEXT);
  });
  on('btn-portal-launch-web', 'click', openWebWorkspace);
  on('btn-portal-skip-top', 'click', openWebWorkspace);
  on('btn-header-download', 'click', showPortal);
  on('nav-downloads', 'click', showPortal);

  const skip = shouldBypassPortal({ search: location.search, hash: location.hash, stored: readBypass() });
  portal.classList.toggle('portal-hidden', skip);
}
