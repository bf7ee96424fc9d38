import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalisePointer, PressedInput } from '../../page/app/pressed-input.js';

test('pointer position is relative to the whole video box and clamped', () => {
  const box = { left: 100, top: 50, width: 800, height: 400 };
  const cases = [
    [100, 50, 0, 0], [900, 450, 1, 1], [500, 250, 0.5, 0.5], [40, 500, 0, 1], [1000, 10, 1, 0],
    // A 4:3 picture letterboxed in the 2:1 box starts 133.33 px in: its left edge is not x = 0.
    [100 + (800 - 533.33) / 2, 250, (800 - 533.33) / 2 / 800, 0.5],
  ];
  for (const [cx, cy, x, y] of cases) {
    const p = normalisePointer(cx, cy, box);
    assert.ok(Math.abs(p.x - x) < 1e-9 && Math.abs(p.y - y) < 1e-9, `${cx},${cy} -> ${p.x},${p.y}`);
  }
  assert.deepEqual(normalisePointer(10, 10, { left: 0, top: 0, width: 0, height: 0 }), { x: 0, y: 0 });
});

test('release list covers exactly what is still down', () => {
  const held = new PressedInput();
  const events = [
    { type: 'keydown', key: 'Shift', code: 'ShiftLeft' },
    { type: 'keydown', key: 'A', code: 'KeyA' },
    { type: 'keyup', key: 'a', code: 'KeyA' }, // released under another key value, same key
    { type: 'keydown', key: 'Control', code: 'ControlLeft' },
    { type: 'keydown', key: 'Control', code: 'ControlLeft' }, // auto-repeat
    { type: 'mousemove', x: 0.25, y: 0.75 },
    { type: 'mousedown', x: 0.25, y: 0.75, button: 0 },
    { type: 'mousedown', x: 0.3, y: 0.7, button: 2 },
    { type: 'mouseup', x: 0.3, y: 0.7, button: 2 },
    { type: 'wheel', deltaX: 0, deltaY: 10 },
    'not a record',
  ];
  events.forEach((e) => held.note(e));
  assert.ok(held.isButtonDown(0) && !held.isButtonDown(2));
  assert.deepEqual(held.releaseAll(), [
    { type: 'keyup', key: 'Shift', code: 'ShiftLeft' },
    { type: 'keyup', key: 'Control', code: 'ControlLeft' },
    { type: 'mouseup', x: 0.3, y: 0.7, button: 0 },
  ]);
  assert.ok(held.empty);
  assert.deepEqual(held.releaseAll(), []);
});

test('keys without a code are tracked by their key value', () => {
  const held = new PressedInput();
  held.note({ type: 'keydown', key: 'Enter' });
  assert.deepEqual(held.releaseAll(), [{ type: 'keyup', key: 'Enter', code: undefined }]);
});
