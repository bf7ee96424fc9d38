// One served page and one Chromium per test file; a fresh browser context (fresh storage) per test.
import { before, after } from 'node:test';
import { startServer } from '../support/server.js';
import { launchChromium } from '../support/chromium.js';

export function usePage() {
  const env = { server: null, browser: null, contexts: [] };
  before(async () => {
    env.server = await startServer();
    env.browser = await launchChromium();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });

  // Opens path on the served origin; the page's own errors fail the test that opened it.
  env.open = async (path = '/', { viewport = { width: 1280, height: 860 }, context, init } = {}) => {
    const ctx = context ?? (await env.browser.newContext({ viewport }));
    const page = await ctx.newPage();
    page.pageErrors = [];
    page.on('pageerror', (err) => page.pageErrors.push(err));
    if (init) await init(page);
    await page.goto(env.server.origin + path);
    await page.waitForFunction(() => document.readyState === 'complete');
    return page;
  };
  env.url = (path) => env.server.origin + path;
  return env;
}

// Waits until the page has drawn and every finite transition or animation has ended (pulses run forever).
export function settle(page) {
  return page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => {})));
  });
}

// The topmost element at the centre of the target's visible box, as an id path check.
export async function topmostIsInside(page, containerSelector, x, y) {
  return page.evaluate(
    ({ sel, x, y }) => {
      const hit = document.elementFromPoint(x, y);
      return { inside: !!hit && !!hit.closest(sel), hit: hit ? `${hit.tagName}#${hit.id}.${hit.className}` : null };
    },
    { sel: containerSelector, x, y },
  );
}
