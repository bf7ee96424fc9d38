import { test } from 'node:test';
import assert from 'node:assert/strict';
import { desktopBox, mapPointerEvent, pictureToDesktop } from '../../page/app/monitor-map.js';

// The pixel the host's injection puts the pointer on for a desktop fraction (0..65535, then
// scaled onto 0..size-1).
const landed = (fraction, size) => Math.round((Math.round(fraction * 65535) * (size - 1)) / 65535);

const LAYOUTS = {
  sideBySide: [
    { id: 1, x: 0, y: 0, width: 1920, height: 1200 },
    { id: 2, x: 1920, y: 0, width: 1920, height: 1080 },
  ],
  stacked: [
    { id: 1, x: 0, y: 0, width: 1920, height: 600 },
    { id: 2, x: 0, y: 600, width: 1280, height: 600 },
  ],
  // The primary at 0,0, one monitor left of it and above its top.
  leftAndAbove: [
    { id: 1, x: 0, y: 0, width: 1920, height: 1080 },
    { id: 2, x: -1280, y: -200, width: 1280, height: 1024 },
  ],
  three: [
    { id: 1, x: 0, y: 0, width: 1280, height: 1024 },
    { id: 2, x: 1280, y: 0, width: 1280, height: 1200 },
    { id: 3, x: 2560, y: 480, width: 1280, height: 720 },
  ],
};

test('a point of the picture lands on that place of the shown monitor', () => {
  // [layout, monitor id, picture x, y, desktop pixel x, y]
  const cases = [
    ['sideBySide', 1, 0, 0, 0, 0],
    ['sideBySide', 1, 1, 1, 1919, 1199],
    ['sideBySide', 2, 0, 0, 1920, 0],
    ['sideBySide', 2, 0.5, 0.5, 2880, 540],
    ['sideBySide', 2, 1, 1, 3839, 1079],
    ['stacked', 2, 0, 0, 0, 600],
    ['stacked', 2, 0.9, 0.1, 1151, 660],
    ['stacked', 1, 1, 1, 1919, 599],
    ['leftAndAbove', 2, 0, 0, -1280, -200],
    ['leftAndAbove', 2, 1, 1, -1, 823],
    ['leftAndAbove', 1, 0, 0, 0, 0],
    ['leftAndAbove', 1, 0.1, 0.9, 192, 971],
    ['three', 3, 0.5, 0.5, 3200, 840],
    ['three', 2, 0.1, 0.9, 1408, 1079],
    // The operator cannot reach past the monitor's edges.
    ['sideBySide', 1, 1.5, -0.2, 1919, 0],
    ['sideBySide', 2, Number.NaN, 0, 1920, 0],
  ];
  for (const [layout, id, x, y, px, py] of cases) {
    const displays = LAYOUTS[layout];
    const desktop = desktopBox(displays);
    const monitor = displays.find((d) => d.id === id);
    const point = pictureToDesktop({ x, y }, monitor, desktop);
    const at = [desktop.x + landed(point.x, desktop.width), desktop.y + landed(point.y, desktop.height)];
    assert.ok(
      Math.abs(at[0] - px) <= 1 && Math.abs(at[1] - py) <= 1,
      `${layout} monitor ${id} at ${x},${y}: landed on ${at}, wanted ${px},${py}`,
    );
  }
});

test('the desktop is the monitors\' extent from the origin, or the captured screen where larger', () => {
  assert.deepEqual(desktopBox(LAYOUTS.sideBySide), { x: 0, y: 0, width: 3840, height: 1200 });
  assert.deepEqual(desktopBox(LAYOUTS.leftAndAbove), { x: -1280, y: -200, width: 3200, height: 1280 });
  // A monitor removed from a screen that stays its old size.
  assert.deepEqual(desktopBox([LAYOUTS.sideBySide[0]], { width: 3840, height: 1200 }), {
    x: 0,
    y: 0,
    width: 3840,
    height: 1200,
  });
  assert.deepEqual(desktopBox([], { width: 800, height: 600 }), { x: 0, y: 0, width: 800, height: 600 });
  assert.equal(desktopBox([]), null);
});

test('the whole desktop in the picture, and events without a place, pass unchanged', () => {
  const desktop = desktopBox(LAYOUTS.sideBySide);
  assert.deepEqual(pictureToDesktop({ x: 0.25, y: 0.75 }, null, desktop), { x: 0.25, y: 0.75 });
  const monitor = LAYOUTS.sideBySide[1];
  for (const event of [
    { type: 'wheel', deltaX: 0, deltaY: 100 },
    { type: 'keydown', key: 'a', code: 'KeyA' },
    { type: 'mousemove' },
    null,
  ]) {
    assert.equal(mapPointerEvent(event, monitor, desktop), event);
  }
  const press = mapPointerEvent({ type: 'mousedown', x: 0, y: 0, button: 2 }, monitor, desktop);
  assert.deepEqual({ ...press, x: landed(press.x, 3840) }, { type: 'mousedown', x: 1920, y: 0, button: 2 });
});
