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
