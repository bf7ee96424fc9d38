// One way to drive an operator's page in either browser: Chromium through Playwright, Firefox ESR
// through puppeteer-core over WebDriver BiDi. A case written against this runs unchanged in both.
//
//   const browser = await launchOperatorBrowser('firefox', display);
//   const page = await browser.openClient(server);         // fresh profile, portal skipped
//   await page.click('#btn-connect');
//   await page.type('987');                                 // at full speed, no delay
//   await page.waitFor(() => document.title, null, { what: 'a title' });
//   page.dialogs                                            // alert texts, answered at once
//   await browser.close();
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS } from '../../support/chromium.js';
import { launchFirefox } from '../../support/firefox.js';

export const BROWSERS = ['chromium', 'firefox'];

const VIEWPORT = { width: 1280, height: 800 };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function launchOperatorBrowser(kind, display, { viewport = VIEWPORT } = {}) {
  if (kind === 'chromium') return launchChromiumOperator(display, viewport);
  if (kind === 'firefox') return launchFirefoxOperator(display, viewport);
  throw new Error(`unknown browser ${kind}`);
}

async function launchChromiumOperator(display, viewport) {
  const browser = await chromium.launch({
    executablePath: process.env.SKARVO_CHROMIUM || '/usr/bin/chromium',
    headless: false,
    args: CHROMIUM_ARGS,
    env: { ...process.env, DISPLAY: display },
  });
  return {
    kind: 'chromium',
    async openClient(server, { query = 'mode=web' } = {}) {
      const context = await browser.newContext({ viewport, locale: 'nb-NO', acceptDownloads: true });
      const page = wrapPage('chromium', await context.newPage(), () => context.close());
      await page.goto(`${server.origin}/?${query}`);
      return page;
    },
    close: () => browser.close(),
  };
}

async function launchFirefoxOperator(display, viewport) {
  const browser = await launchFirefox({ display, viewport });
  return {
    kind: 'firefox',
    async openClient(server, { query = 'mode=web' } = {}) {
      const context = await browser.createBrowserContext();
      const raw = await context.newPage();
      await raw.setViewport(viewport);
      const page = wrapPage('firefox', raw, () => context.close());
      await page.goto(`${server.origin}/?${query}`);
      return page;
    },
    close: () => browser.close(),
  };
}

// The calls both libraries share, plus what a person does: click, type, read.
function wrapPage(kind, raw, closeContext) {
  const dialogs = [];
  const logs = [];
  raw.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.accept().catch(() => {});
  });
  raw.on('console', (m) => logs.push(`${m.type()}: ${m.text()}`));
  raw.on('pageerror', (e) => logs.push(`pageerror: ${e?.message ?? e}`));

  const page = {
    kind,
    raw,
    dialogs,
    logs,
    goto: (url) => raw.goto(url),
    evaluate: (fn, arg) => raw.evaluate(fn, arg),
    // Polls fn(arg) in the page until it gives something truthy, and returns that.
    async waitFor(fn, arg, { timeout = 15000, interval = 50, what = String(fn) } = {}) {
      const until = Date.now() + timeout;
      let last;
      for (;;) {
        try {
          last = await raw.evaluate(fn, arg);
          if (last) return last;
        } catch (err) {
          last = err.message; // between documents
        }
        if (Date.now() > until) throw new Error(`${kind}: timed out waiting for ${what}; last: ${JSON.stringify(last)}`);
        await sleep(interval);
      }
    },
    text: (selector) => raw.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector),
    box: (selector) =>
      raw.evaluate((s) => {
        const r = document.querySelector(s)?.getBoundingClientRect();
        return r ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;
      }, selector),
    click: (selector) => raw.click(selector),
    // A click at a viewport point; button is 'left', 'middle' or 'right'.
    clickAt: (x, y, { button = 'left' } = {}) => raw.mouse.click(x, y, { button }),
    move: (x, y) => raw.mouse.move(x, y),
    mouseDown: ({ button = 'left' } = {}) => raw.mouse.down({ button }),
    mouseUp: ({ button = 'left' } = {}) => raw.mouse.up({ button }),
    // Keys as fast as the browser takes them; `delay` (ms between keys) for one at a time.
    type: (text, { delay = 0 } = {}) => raw.keyboard.type(text, delay ? { delay } : undefined),
    press: (key) => raw.keyboard.press(key),
    keyDown: (key) => raw.keyboard.down(key),
    keyUp: (key) => raw.keyboard.up(key),
    // Clicks into a field, selects what it holds and types over it.
    async fill(selector, text) {
      await raw.click(selector);
      await raw.evaluate((s) => document.querySelector(s)?.select?.(), selector);
      if (text) await raw.keyboard.type(text);
      else await raw.keyboard.press('Backspace');
    },
    screenshot: (path) => raw.screenshot({ path }),
    close: () => closeContext(),
  };
  return page;
}
