// The full bridge round trip from the page: window.__SKARVO__.invoke(...) awaited one call at a
// time in the real desktop app under its own Xvfb, as the host's page does for each input event.
// Prints calls/s and the p50/p99/max latency per command.
//
//   node bench/shell/bridge_roundtrip.js [--calls 3000] [--warmup 300]
// Uses $SKARVO_BUILD_DIR/bin/skarvo (default build/bin/skarvo).
import os from 'node:os';
import { parseArgs } from 'node:util';

import { startXvfb } from '../../tests/e2e/support/xvfb.js';
import { launchDesktopApp } from '../../tests/e2e/support/desktop-app.js';

const { values } = parseArgs({
  options: { calls: { type: 'string', default: '3000' }, warmup: { type: 'string', default: '300' } },
});
const calls = Number(values.calls);
const warmup = Number(values.warmup);

// Runs in the page: `count` awaited calls built by makeArgs(i); returns each call's milliseconds.
const measure = (command, makeArgs, count) => `(async () => {
  const makeArgs = ${makeArgs};
  const times = new Float64Array(${count});
  for (let i = 0; i < ${count}; i++) {
    const start = performance.now();
    await window.__SKARVO__.invoke(${JSON.stringify(command)}, makeArgs(i));
    times[i] = performance.now() - start;
  }
  return Array.from(times);
})()`;

const scenarios = [
  {
    label: 'inject_input mousemove (decode + XTest motion)',
    command: 'inject_input',
    makeArgs: '(i) => ({ event: { type: "mousemove", x: (i % 97) / 97, y: (i % 89) / 89 } })',
  },
  { label: 'open_permission_settings (bridge only)', command: 'open_permission_settings', makeArgs: '() => ({})' },
];

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

const xvfb = await startXvfb();
let app;
try {
  app = await launchDesktopApp({ display: xvfb.display });
  console.log(`Bridge round trip, ${calls} awaited calls each after ${warmup} warm-up calls ` +
    `(${os.cpus().length} cores, load average ${os.loadavg()[0].toFixed(1)})`);
  console.log('| Command | calls/s | p50 ms | p99 ms | max ms |');
  console.log('|---|---|---|---|---|');
  for (const s of scenarios) {
    await app.evaluate(measure(s.command, s.makeArgs, warmup), { timeoutMs: 120000 });
    const times = await app.evaluate(measure(s.command, s.makeArgs, calls), { timeoutMs: 600000 });
    const total = times.reduce((a, b) => a + b, 0);
    const sorted = [...times].sort((a, b) => a - b);
    const fmt = (ms) => ms.toFixed(3);
    console.log(`| ${s.label} | ${Math.round((calls / total) * 1000)} | ${fmt(percentile(sorted, 50))} | ` +
      `${fmt(percentile(sorted, 99))} | ${fmt(sorted.at(-1))} |`);
  }
} finally {
  await app?.stop();
  await xvfb.stop();
}
