// Light and dark theme: one root attribute, remembered in local storage.
import { byId } from './dom.js';

export const THEME_KEY = 'vandrel_theme';

export function nextTheme(current) {
  return current === 'dark' ? 'light' : 'dark';
}

export function toggleTheme(doc = globalThis.document, win = globalThis) {
  const root = doc.documentElement;
  const theme = nextTheme(root.getAttribute('data-theme') ?? 'light');
  root.setAttribute('data-theme', theme);
  try {
    win.localStorage.setItem(THEME_KEY, theme);
  } catch {
    // Without storage the choice lasts for this page only.
  }
  return theme;
}

export function setupThemeToggle() {
  for (const id of ['portal-theme-toggle', 'app-theme-toggle']) {
    byId(id)?.addEventListener('click', () => toggleTheme());
  }
}
