// Whether the page runs inside the desktop shell. The head script of index.html repeats this test
// inline so the first frame is already right; keep the two in step.

export const SHELL_SCHEME = 'skarvo:';
export const SHELL_HOST = 'app';

export function detectDesktopApp(win = globalThis) {
  try {
    if (win.__SKARVO__) return true;
    if (win.qt?.webChannelTransport) return true;
    const loc = win.location ?? {};
    if (loc.protocol === SHELL_SCHEME || loc.protocol === 'asset:' || loc.protocol === 'file:') return true;
    if (loc.hostname === SHELL_HOST) return true;
    return String(loc.search ?? '').includes('app=desktop');
  } catch {
    return false;
  }
}

export const isDesktopApp = detectDesktopApp();

export function markDesktopRoot(doc = globalThis.document) {
  if (isDesktopApp) doc?.documentElement.classList.add('is-desktop-app');
}

// The name partners see for this machine. The server and the partner's page take every name but
// the browser's to mean the desktop app, whose input can be injected.
export const WEB_CLIENT_NAME = 'Skarvo Web Klient';

export function deviceName(desktop = isDesktopApp, platform = globalThis.__SKARVO_CONFIG__?.platform) {
  if (!desktop) return WEB_CLIENT_NAME;
  return platform ? `Skarvo ${platform} Desktop` : 'Skarvo Desktop';
}
