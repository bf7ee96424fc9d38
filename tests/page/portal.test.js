import { test } from 'node:test';
import assert from 'node:assert/strict';
import { detectVisitorOS, guessMacIsIntel, shouldBypassPortal, DOWNLOAD_CHOICES } from '../../page/app/portal.js';

// A canvas whose WebGL context reports the given renderer (null: no context, undefined: no extension).
function fakeCanvas({ renderer, contextNames = ['webgl'], throws = false } = {}) {
  return () => ({
    getContext(name) {
      if (throws) throw new Error('context lost');
      if (!contextNames.includes(name) || renderer === null) return null;
      return {
        getExtension: (ext) =>
          ext === 'WEBGL_debug_renderer_info' && renderer !== undefined ? { UNMASKED_RENDERER_WEBGL: 0x9246 } : null,
        getParameter: (p) => (p === 0x9246 ? renderer : 'masked'),
      };
    },
  });
}

const appleGpu = fakeCanvas({ renderer: 'Apple M2' });

test('detectVisitorOS picks the download from platform and user agent', () => {
  const cases = [
    { name: 'Windows platform', platform: 'Win32', ua: 'Mozilla/5.0', want: 'windows' },
    { name: 'WinCE platform', platform: 'WinCE', ua: '', want: 'windows' },
    { name: 'Windows only in user agent', platform: '', ua: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', want: 'windows' },
    { name: 'Mac platform', platform: 'MacIntel', ua: '', want: 'mac-arm' },
    { name: 'Mac OS X user agent beats a Windows platform', platform: 'Win32', ua: 'Intel Mac OS X 10_15_7', want: 'mac-arm' },
    { name: 'Mac beats Linux', platform: 'Linux x86_64', ua: 'Macintosh; Mac OS X', want: 'mac-arm' },
    { name: 'Windows beats Linux', platform: 'Linux', ua: 'Windows', want: 'windows' },
    { name: 'Linux platform', platform: 'Linux x86_64', ua: 'X11', want: 'linux-deb' },
    { name: 'Linux only in user agent', platform: '', ua: 'Mozilla/5.0 (X11; Linux x86_64)', want: 'linux-deb' },
    { name: 'Linux without a package for it', platform: 'Linux aarch64', ua: 'X11', want: 'linux' },
    { name: 'nothing known falls back to Windows', platform: 'FreeBSD amd64', ua: 'Lynx/2.9', want: 'windows' },
    { name: 'empty texts fall back to Windows', platform: '', ua: '', want: 'windows' },
  ];
  for (const c of cases) {
    const got = detectVisitorOS({ platform: c.platform, userAgent: c.ua, createCanvas: appleGpu });
    assert.deepEqual(got, DOWNLOAD_CHOICES[c.want], c.name);
  }
});

test('a Mac is taken for Intel only when the WebGL renderer names Intel', () => {
  const cases = [
    { name: 'Intel renderer', canvas: fakeCanvas({ renderer: 'Intel(R) Iris(TM) Plus Graphics 655' }), intel: true },
    { name: 'lower-case intel', canvas: fakeCanvas({ renderer: 'ANGLE (intel inc., uhd 630)' }), intel: true },
    { name: 'only the older context name', canvas: fakeCanvas({ renderer: 'Intel HD 4000', contextNames: ['experimental-webgl'] }), intel: true },
    { name: 'Apple renderer', canvas: fakeCanvas({ renderer: 'Apple M1 Pro' }), intel: false },
    { name: 'no WebGL', canvas: fakeCanvas({ renderer: null }), intel: false },
    { name: 'no debug extension', canvas: fakeCanvas({ renderer: undefined }), intel: false },
    { name: 'getContext throws', canvas: fakeCanvas({ throws: true }), intel: false },
    { name: 'canvas cannot be made', canvas: () => { throw new Error('no document'); }, intel: false },
  ];
  for (const c of cases) {
    assert.equal(guessMacIsIntel(c.canvas), c.intel, c.name);
    const choice = detectVisitorOS({ platform: 'MacIntel', userAgent: '', createCanvas: c.canvas });
    assert.equal(choice.type, c.intel ? 'mac-intel' : 'mac-arm', c.name);
  }
});

test('64-bit Linux is offered the Debian package of this version', () => {
  const deb = DOWNLOAD_CHOICES['linux-deb'];
  assert.deepEqual([deb.type, deb.name, deb.url, deb.meta], ['linux', 'Linux', '/downloads/skarvo_1.0.0_amd64.deb', '64-bit .deb · v1.0.0']);
});

test('the Linux choice names no file', () => {
  const linux = detectVisitorOS({ platform: 'Linux armv8l', userAgent: '' });
  assert.equal(linux.name, 'Linux');
  assert.equal(linux.url, '#linux');
  assert.equal(linux.meta, 'Web-klient / Kildekode · v1.0.0');
});

test('shouldBypassPortal skips only for the exact address forms or the remembered choice', () => {
  const cases = [
    { search: '', hash: '', stored: null, skip: false },
    { search: '?mode=web', hash: '', stored: null, skip: true },
    { search: '?x=1&mode=web', hash: '', stored: null, skip: true },
    { search: '?mode=Web', hash: '', stored: null, skip: false },
    { search: '?mode=webapp', hash: '', stored: null, skip: false },
    { search: '?direct=1', hash: '', stored: null, skip: true },
    { search: '?direct=true', hash: '', stored: null, skip: false },
    { search: '?direct=01', hash: '', stored: null, skip: false },
    { search: '', hash: '#app', stored: null, skip: true },
    { search: '', hash: '#apple', stored: null, skip: false },
    { search: '', hash: '#APP', stored: null, skip: false },
    { search: '', hash: '', stored: 'true', skip: true },
    { search: '', hash: '', stored: 'TRUE', skip: false },
    { search: '', hash: '', stored: '1', skip: false },
    { search: '?mode=Web', hash: '#apple', stored: 'true', skip: true },
  ];
  for (const c of cases) {
    assert.equal(shouldBypassPortal(c), c.skip, JSON.stringify(c));
  }
});
