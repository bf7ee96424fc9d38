// Light and dark: what the first load shows, the two switches, persistence, and the symbol per theme.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './fixture.js';

const env = usePage();

function look(page) {
  return page.evaluate(() => {
    const shown = (el) => getComputedStyle(el).display !== 'none';
    const root = document.documentElement;
    return {
      theme: root.getAttribute('data-theme'),
      canvas: getComputedStyle(root).getPropertyValue('--bg-canvas').trim(),
      logos: [...new Set([...document.querySelectorAll('.brand-symbol-img')].filter(shown).map((i) => (i.classList.contains('logo-black') ? 'black' : 'white')))],
      icons: [...new Set([...document.querySelectorAll('.theme-toggle svg')].filter(shown).map((s) => s.classList[1]))],
      stored: localStorage.getItem('vandrel_theme'),
    };
  });
}

const LIGHT = { theme: 'light', canvas: '#FAF9F6', logos: ['black'], icons: ['icon-sun'] };
const DARK = { theme: 'dark', canvas: '#090B0E', logos: ['white'], icons: ['icon-moon'] };

describe('theme', () => {
  test('first start is light with the black symbol and the sun', async () => {
    const page = await env.open('/');
    assert.deepEqual(await look(page), { ...LIGHT, stored: null });
    await page.context().close();
  });

  test('both switches flip the same attribute; the choice survives reloads and reaches new tabs', async () => {
    const page = await env.open('/');
    await page.click('#portal-theme-toggle');
    assert.deepEqual(await look(page), { ...DARK, stored: 'dark' });
    await page.click('#btn-portal-launch-web');
    assert.deepEqual(await look(page), { ...DARK, stored: 'dark' }, 'opening the web client keeps the theme');
    await page.click('#app-theme-toggle');
    assert.deepEqual(await look(page), { ...LIGHT, stored: 'light' });
    await page.click('#app-theme-toggle');
    await page.reload();
    assert.deepEqual(await look(page), { ...DARK, stored: 'dark' }, 'reload');
    const tab = await page.context().newPage();
    await tab.goto(env.url('/'));
    assert.deepEqual(await look(tab), { ...DARK, stored: 'dark' }, 'new tab');
    await page.context().close();
  });

  test('the stored theme is on the root before the body is drawn', async () => {
    const context = await env.browser.newContext();
    await context.addInitScript(() => {
      localStorage.setItem('vandrel_theme', 'dark');
      new MutationObserver((_, obs) => {
        if (document.body) {
          window.__themeBeforeBody = document.documentElement.getAttribute('data-theme');
          obs.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    });
    const page = await env.open('/', { context });
    assert.equal(await page.evaluate(() => window.__themeBeforeBody), 'dark');
    await context.close();
  });

  test('an unknown stored value stays on the root, the light tokens apply, and the first toggle writes dark', async () => {
    const context = await env.browser.newContext();
    await context.addInitScript(() => {
      if (!sessionStorage.getItem('seeded')) {
        localStorage.setItem('vandrel_theme', 'sepia');
        sessionStorage.setItem('seeded', '1');
      }
    });
    const page = await env.open('/', { context });
    assert.deepEqual(await look(page), { ...LIGHT, theme: 'sepia', stored: 'sepia' });
    await page.click('#portal-theme-toggle');
    assert.deepEqual(await look(page), { ...DARK, stored: 'dark' });
    await context.close();
  });
});
