import { test } from 'node:test';
import assert from 'node:assert/strict';
import { picturesDiffer } from '../../page/webrtc/screen-sampler.js';

test('two samples of the picture differ when any one byte does, and only then', () => {
  const picture = (bytes) => new Uint8ClampedArray(bytes);
  const base = Array.from({ length: 64 }, (_, i) => i * 3);
  const oneByte = [...base];
  oneByte[61] += 1;
  const cases = [
    { what: 'the same picture', a: picture(base), b: picture(base), differ: false },
    { what: 'one channel of one pixel', a: picture(base), b: picture(oneByte), differ: true },
    { what: 'another size', a: picture(base), b: picture(base.slice(0, 32)), differ: true },
    { what: 'no earlier sample', a: null, b: picture(base), differ: true },
  ];
  for (const c of cases) assert.equal(picturesDiffer(c.a, c.b), c.differ, c.what);
  const view = new Uint8ClampedArray(new ArrayBuffer(72), 8, 64);
  view.set(base);
  assert.equal(picturesDiffer(view, picture(base)), false, 'a view into a larger buffer');
});
