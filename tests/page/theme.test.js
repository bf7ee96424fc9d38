import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nextTheme, toggleTheme, THEME_KEY } from '../../page/app/theme.js';

function fakeDocument(theme) {
  const attrs = new Map(theme === undefined ? [] : [['data-theme', theme]]);
  return {
    documentElement: {
      getAttribute: (n) => (attrs.has(n) ? attrs.get(n) : null),
      setAttribute: (n, v) => attrs.set(n, v),
    },
  };
}

function memoryStorage({ failing = false } = {}) {
  const data = new Map();
  return {
    data,
    setItem(k, v) {
      if (failing) throw new Error('QuotaExceededError');
      data.set(k, v);
    },
  };
}

test('nextTheme flips dark to light and anything else to dark', () => {
  for (const [from, to] of [['dark', 'light'], ['light', 'dark'], [null, 'dark'], ['sepia', 'dark'], ['Dark', 'dark']]) {
    assert.equal(nextTheme(from), to, String(from));
  }
});

test('toggleTheme sets the root attribute and stores it', () => {
  const cases = [
    { start: 'light', want: 'dark' },
    { start: 'dark', want: 'light' },
    { start: undefined, want: 'dark' },
    { start: 'blue', want: 'dark' },
  ];
  for (const c of cases) {
    const doc = fakeDocument(c.start);
    const localStorage = memoryStorage();
    assert.equal(toggleTheme(doc, { localStorage }), c.want);
    assert.equal(doc.documentElement.getAttribute('data-theme'), c.want);
    assert.equal(localStorage.data.get(THEME_KEY), c.want);
  }
});

test('toggleTheme still switches when storage refuses or is missing', () => {
  for (const win of [{ localStorage: memoryStorage({ failing: true }) }, {}]) {
    const doc = fakeDocument('light');
    assert.equal(toggleTheme(doc, win), 'dark');
    assert.equal(toggleTheme(doc, win), 'light');
  }
});
