// Toasts on the page's fake clock: order, lifetime, removal and plain-text messages.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './fixture.js';

const env = usePage();

async function openWithClock() {
  const start = Date.parse('2027-03-01T08:00:00Z');
  const page = await env.open('/?mode=web', { init: (p) => p.clock.install({ time: start }) });
  await page.evaluate(async () => {
    window.__toast = (await import('/app/toast.js')).showToast;
  });
  // From here on time moves only when the test says so.
  await page.clock.pauseAt(start + 60_000);
  return page;
}

const toasts = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#toast-container > .toast')].map((t) => ({
      text: t.textContent,
      cls: t.className,
      leaving: t.style.opacity === '0',
      y: t.getBoundingClientRect().top,
    })));

describe('toasts', () => {
  test('two toasts raised together stack with the later one below, each on its own timers', async () => {
    const page = await openWithClock();
    await page.evaluate(() => {
      window.__toast('Første', 'success', 1000);
      window.__toast('Andre', 'warning', 2000);
    });
    let list = await toasts(page);
    assert.deepEqual(list.map((t) => [t.text, t.cls]), [['Første', 'toast toast-success'], ['Andre', 'toast toast-warning']]);
    assert.ok(list[1].y > list[0].y, 'the newer toast is lower');

    await page.clock.runFor(999);
    assert.deepEqual((await toasts(page)).map((t) => t.leaving), [false, false]);
    await page.clock.runFor(1);
    assert.deepEqual((await toasts(page)).map((t) => t.leaving), [true, false], 'the first fades out at its duration');
    await page.clock.runFor(299);
    assert.equal((await toasts(page)).length, 2);
    await page.clock.runFor(1);
    list = await toasts(page);
    assert.deepEqual(list.map((t) => t.text), ['Andre'], 'gone 300 ms after its duration');
    await page.clock.runFor(1300);
    assert.deepEqual(await toasts(page), []);
    await page.context().close();
  });

  test('lifetimes: the default 3500 ms, and 7000 ms stays 7.3 s in the document', async () => {
    const cases = [
      { args: ['Standard'], kept: 3799, cls: 'toast toast-info' },
      { args: ['Lang', 'info', 7000], kept: 7299, cls: 'toast toast-info' },
      { args: ['Ukjent type', 'error', 500], kept: 799, cls: 'toast toast-error' },
    ];
    for (const c of cases) {
      const page = await openWithClock();
      await page.evaluate((args) => window.__toast(...args), c.args);
      assert.equal((await toasts(page))[0].cls, c.cls);
      await page.clock.runFor(c.kept);
      assert.equal((await toasts(page)).length, 1, `${c.args[0]} still there at ${c.kept} ms`);
      await page.clock.runFor(1);
      assert.equal((await toasts(page)).length, 0, `${c.args[0]} gone at ${c.kept + 1} ms`);
      await page.context().close();
    }
  });

  test('markup in a message is shown literally', async () => {
    const page = await openWithClock();
    const message = '<img src=x onerror="window.__pwned=1"><b>fet</b> & "sitat"';
    await page.evaluate((m) => window.__toast(m), message);
    const got = await page.evaluate(() => {
      const t = document.querySelector('.toast');
      return { text: t.textContent, children: t.children.length, pwned: window.__pwned ?? null };
    });
    assert.deepEqual(got, { text: message, children: 0, pwned: null });
    await page.context().close();
  });

  test('without a container toasts are dropped; the chime never throws', async () => {
    const page = await openWithClock();
    const result = await page.evaluate(async () => {
      const { playNotificationSound } = await import('/app/sound.js');
      playNotificationSound();
      const saved = window.AudioContext;
      window.AudioContext = function () { throw new Error('no audio'); };
      playNotificationSound();
      window.AudioContext = saved;
      document.getElementById('toast-container').remove();
      window.__toast('Ingen plass');
      return document.querySelectorAll('.toast').length;
    });
    assert.equal(result, 0);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
});
