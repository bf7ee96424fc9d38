import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalisePointer, PressedInput } from '../../page/app/pressed-input.js';

test('pointer position is taken on the picture shown in the video box, clamped', () => {
  const box = { left: 100, top: 50, width: 800, height: 400 };
  // [clientX, clientY, picture size, expected x, y]
  const cases = [
    ['corners, picture fills the box', 100, 50, [800, 400], 0, 0],
    ['', 900, 450, [800, 400], 1, 1],
    ['size not known yet: the whole box', 500, 250, [0, 0], 0.5, 0.5],
    ['outside the box', 40, 500, [800, 400], 0, 1],
    ['', 1000, 10, [800, 400], 1, 0],
    // A 4:3 picture (533.3 px wide) in the 2:1 box leaves 133.3 px bands at the sides.
    ['left edge of a pillarboxed picture', 100 + 400 / 3, 250, [640, 480], 0, 0.5],
    ['a quarter across it', 100 + 400 / 3 + 1600 / 12, 150, [640, 480], 0.25, 0.25],
    ['in the band left of it', 150, 250, [640, 480], 0, 0.5],
    // A 16:9 picture in a 1:1 box leaves bands above and below.
    ['top edge of a letterboxed picture', 150, 50 + (400 - 225) / 2, [1920, 1080], 0.125, 0],
  ];
  const squareBox = { left: 100, top: 50, width: 400, height: 400 };
  for (const [name, cx, cy, [w, h], x, y] of cases) {
    const p = normalisePointer(cx, cy, name.includes('letterboxed') ? squareBox : box, w, h);
    assert.ok(Math.abs(p.x - x) < 1e-9 && Math.abs(p.y - y) < 1e-9, `${name} ${cx},${cy} -> ${p.x},${p.y}`);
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
