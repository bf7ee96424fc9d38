// Checks the frame-code reader with no video in between: codes drawn on one X screen, read back
// there, at full size and as scaled pictures would show them. Every drawn code must be read, in
// order, and nothing else. Run: node bench/session/glass_selfcheck.mjs  (exits 1 on a misread)
import { startXvfb, stopChild } from '../../tests/e2e/support/xvfb.js';
import { sleep, waitFor } from '../../tests/e2e/session/lib/processes.js';
import { compileGlassPrograms, startSource, startWatch } from './glass_programs.mjs';

const COUNT = Number(process.env.COUNT ?? 400);
const CPUS = process.env.HOST_CPUS ?? '0';
const CELL = 24;
const AT = { x: 100, y: 100 };

const programs = compileGlassPrograms();
const x = await startXvfb();
let failed = false;
try {
  for (const scale of [1, 17 / 24, 0.5]) {
    const cell = Math.round(CELL * scale);
    const source = await startSource(programs.glass_source, x.display, CPUS, 'selfcheck',
      [cell, Math.round(AT.x * scale), Math.round(AT.y * scale), COUNT].map(String));
    const watch = await startWatch(programs.glass_watch, x.display, CPUS, { x0: 0, y0: 0, scale }, { ...AT, cell: CELL });
    await waitFor(() => source.done, { what: 'the codes drawn', timeout: COUNT * 50 + 10000 });
    await sleep(100);
    await stopChild(watch.child);
    await stopChild(source.child);
    const drawn = source.drawn.map((d) => d.code);
    const seen = watch.seen.map((s) => s.code);
    const missed = drawn.filter((c) => !seen.includes(c));
    const strangers = seen.filter((c) => !drawn.includes(c));
    const inOrder = seen.every((c, i) => i === 0 || drawn.indexOf(c) > drawn.indexOf(seen[i - 1]));
    // The first code was up before the reader started.
    const delays = watch.seen.slice(1).map((s) => s.t - source.drawn.find((d) => d.code === s.code)?.t).filter(Number.isFinite).sort((a, b) => a - b);
    const ok = !missed.length && !strangers.length && inOrder;
    failed ||= !ok;
    console.log(`scale ${scale.toFixed(3)} (cells of ${cell} px): ${drawn.length} drawn, ${seen.length} read, ` +
      `${missed.length} missed, ${strangers.length} never drawn, ${inOrder ? 'in order' : 'OUT OF ORDER'}, ` +
      `${watch.unreadable} of ${watch.polls} polls unreadable; calibrated offset ${watch.calibrated.dx},${watch.calibrated.dy} ` +
      `margin ${watch.calibrated.margin}; drawn -> read p50 ${delays[delays.length >> 1]?.toFixed(2)} ms, max ${delays.at(-1)?.toFixed(2)} ms` +
      `${ok ? '' : ` — MISREAD${missed.length ? `, missed ${missed.slice(0, 8).join(' ')}` : ''}${strangers.length ? `, strangers ${strangers.slice(0, 8).join(' ')}` : ''}`}`);
  }
} finally {
  await x.stop();
}
process.exit(failed ? 1 : 0);
