// An idle page must not keep repainting: no animation runs forever, indicators pulse a bounded
// number of times, reduced motion ends every animation at once, and nothing over the partner's
// picture makes it redraw more than the picture does.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './fixture.js';
import { ENDLESS_ANIMATIONS, ENDLESS_STYLE_RULES } from '../support/motion.js';

const env = usePage();

describe('motion', () => {
  test('no style rule starts an endless animation', async () => {
    const page = await env.open('/');
    assert.deepEqual(await page.evaluate(ENDLESS_STYLE_RULES), []);
    await page.context().close();
  });

  test('the idle portal and the idle client run no endless animation and come to rest', async () => {
    for (const path of ['/', '/?mode=web']) {
      const page = await env.open(path);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.deepEqual(await page.evaluate(ENDLESS_ANIMATIONS), [], path);
      const pulses = await page.evaluate(() => document.getAnimations().filter((a) => a.animationName === 'pulse').length);
      assert.ok(pulses > 0, `${path}: the status dots still pulse when they appear`);
      // The client's status settles first (each change pulses the dot anew), then everything ends.
      if (path !== '/') await page.waitForFunction(() => document.getElementById('status-pill').className === 'status-pill');
      await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
      assert.deepEqual(await page.evaluate(() => document.getAnimations().length), 0, `${path}: something still animates`);
      await page.context().close();
    }
  });

  test('nothing in the session view blurs the picture behind it, which would redraw it with every frame', async () => {
    const page = await env.open('/?mode=web');
    const blurring = await page.evaluate(() => {
      document.getElementById('session-overlay').classList.add('active');
      return [...document.querySelectorAll('#session-overlay *')]
        .filter((el) => getComputedStyle(el).backdropFilter !== 'none')
        .map((el) => el.id || el.className);
    });
    assert.deepEqual(blurring, []);
    await page.context().close();
  });

  test('the status dot pulses a bounded number of times on news, and holds still while an offline page retries', async () => {
    const page = await env.open('/?mode=web');
    await page.waitForFunction(() => document.getElementById('status-pill').className === 'status-pill');
    const pulsesAfter = await page.evaluate(async () => {
      const { setStatusPill } = await import('./app/status-pill.js');
      const dot = document.querySelector('#status-pill .status-dot');
      const steps = ['offline', 'connecting', 'offline', 'connecting', 'connected', 'ready'];
      return steps.map((status) => {
        setStatusPill(status);
        return [status, dot.getAnimations().map((a) => a.effect.getComputedTiming().iterations)];
      });
    });
    assert.deepEqual(pulsesAfter, [
      ['offline', [3]],
      ['connecting', []],
      ['offline', []],
      ['connecting', []],
      ['connected', [3]],
      ['ready', [3]],
    ]);
    await page.context().close();
  });

  test('with reduced motion every animation ends at once', async () => {
    const context = await env.browser.newContext({ reducedMotion: 'reduce', viewport: { width: 1280, height: 860 } });
    const page = await env.open('/?mode=web', { context });
    const ends = await page.evaluate(() => document.getAnimations().map((a) => a.effect.getComputedTiming().endTime));
    assert.ok(ends.every((t) => t <= 1), `animation end times: ${ends}`);
    await context.close();
  });
});
