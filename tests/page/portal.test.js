import { test } from 'node:test';
import assert from 'node:assert/strict';
import { guessMacIsIntel, shouldBypassPortal } from '../../page/app/portal.js';
import { availableDownloads, detectVisitorOS, downloadOffer, sizeText } from '../../page/app/portal-downloads.js';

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


const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148 Safari/604.1';
const ANDROID_PHONE = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120 Mobile Safari/537.36';
const ANDROID_TABLET = 'Mozilla/5.0 (Linux; Android 13; SM-X700) AppleWebKit/537.36 Chrome/120 Safari/537.36';
const IPAD_DESKTOP_SITE = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.2 Safari/605.1.15';

test('detectVisitorOS tells the kind of device from platform, user agent and touch screen', () => {
  const cases = [
    { name: 'Windows platform', platform: 'Win32', ua: 'Mozilla/5.0', want: 'windows' },
    { name: 'WinCE platform', platform: 'WinCE', ua: '', want: 'windows' },
    { name: 'Windows only in user agent', platform: '', ua: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', want: 'windows' },
    { name: 'Mac platform', platform: 'MacIntel', ua: '', want: 'mac-arm' },
    { name: 'Mac OS X user agent beats a Windows platform', platform: 'Win32', ua: 'Intel Mac OS X 10_15_7', want: 'mac-arm' },
    { name: 'Mac beats Linux', platform: 'Linux x86_64', ua: 'Macintosh; Mac OS X', want: 'mac-arm' },
    { name: 'Windows beats Linux', platform: 'Linux', ua: 'Windows', want: 'windows' },
    { name: 'Linux platform', platform: 'Linux x86_64', ua: 'X11', want: 'linux-amd64' },
    { name: 'Linux only in user agent', platform: '', ua: 'Mozilla/5.0 (X11; Linux x86_64)', want: 'linux-amd64' },
    { name: 'Linux on another processor', platform: 'Linux aarch64', ua: 'X11', want: 'linux' },
    { name: 'iPhone, though its agent names Mac OS X', platform: 'iPhone', ua: IPHONE, want: 'mobile' },
    { name: 'Android phone, though its agent names Linux', platform: 'Linux armv81', ua: ANDROID_PHONE, want: 'mobile' },
    { name: 'Android tablet', platform: 'Linux aarch64', ua: ANDROID_TABLET, want: 'mobile' },
    { name: 'iPad asking for the desktop site', platform: 'MacIntel', ua: IPAD_DESKTOP_SITE, touch: 5, want: 'mobile' },
    { name: 'a Mac with no touch screen', platform: 'MacIntel', ua: IPAD_DESKTOP_SITE, touch: 0, want: 'mac-arm' },
    { name: 'nothing known falls back to Windows', platform: 'FreeBSD amd64', ua: 'Lynx/2.9', want: 'windows' },
    { name: 'empty texts fall back to Windows', platform: '', ua: '', want: 'windows' },
  ];
  for (const c of cases) {
    const got = detectVisitorOS({ platform: c.platform, userAgent: c.ua, maxTouchPoints: c.touch ?? 0, isIntelMac: () => false });
    assert.equal(got.type, c.want, c.name);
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
    const choice = detectVisitorOS({ platform: 'MacIntel', userAgent: '', isIntelMac: () => guessMacIsIntel(c.canvas) });
    assert.equal(choice.type, c.intel ? 'mac-intel' : 'mac-arm', c.name);
  }
});

const MB = 1048576;
const DEB = { name: 'skarvo_1.0.0_amd64.deb', size: Math.round(8.25 * MB) };
const EXE = { name: 'Vandrel-Fjernhjelp-Windows.exe', size: 26 * MB };
const DMG_ARM = { name: 'Vandrel-Fjernhjelp-macOS-AppleSilicon.dmg', size: Math.round(4.5 * MB) };
const DMG_INTEL = { name: 'Vandrel-Fjernhjelp-macOS-Intel.dmg', size: 37 * MB };
const EVERYTHING = [DEB, EXE, DMG_ARM, DMG_INTEL];
const visitors = {
  windows: { platform: 'Win32', ua: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' },
  'mac-arm': { platform: 'MacIntel', ua: 'Macintosh; Intel Mac OS X 10_15_7' },
  'mac-intel': { platform: 'MacIntel', ua: 'Macintosh; Intel Mac OS X 10_15_7', intel: true },
  'linux-amd64': { platform: 'Linux x86_64', ua: 'X11; Linux x86_64' },
  linux: { platform: 'Linux aarch64', ua: 'X11; Linux aarch64' },
  iphone: { platform: 'iPhone', ua: IPHONE },
  ipad: { platform: 'MacIntel', ua: IPAD_DESKTOP_SITE, touch: 5 },
};
const offerFor = (who, files, manifest = null) => {
  const v = visitors[who];
  const visitor = detectVisitorOS({ platform: v.platform, userAgent: v.ua, maxTouchPoints: v.touch ?? 0, isIntelMac: () => Boolean(v.intel) });
  return downloadOffer(visitor, availableDownloads(files, manifest));
};
const WEB = null;

test('the portal offers each kind of device only files the server has', () => {
  const cases = [
    // Only the Debian package, as the server package ships.
    { who: 'linux-amd64', files: [DEB], url: '/downloads/skarvo_1.0.0_amd64.deb', label: 'Last ned for Linux', meta: '64-bit .deb · v1.0.0 (8,3 MB)', chips: ['chip-linux'] },
    { who: 'windows', files: [DEB], url: WEB, label: 'Start Web-klient', meta: 'Ingen skrivebordsapp for Windows på denne serveren', chips: ['chip-linux'] },
    { who: 'mac-arm', files: [DEB], url: WEB, meta: 'Ingen skrivebordsapp for macOS (Apple Silicon) på denne serveren', chips: ['chip-linux'] },
    { who: 'linux', files: [DEB], url: WEB, meta: 'Ingen skrivebordsapp for Linux på denne serveren', chips: ['chip-linux'] },
    { who: 'iphone', files: [DEB], url: WEB, label: 'Start Web-klient', meta: 'Skrivebordsappen er for datamaskiner', chips: ['chip-linux'] },
    // Every installer there.
    { who: 'windows', files: EVERYTHING, url: '/downloads/Vandrel-Fjernhjelp-Windows.exe', label: 'Last ned for Windows', meta: '64-bit .exe (26 MB)', chips: ['chip-win', 'chip-mac-arm', 'chip-mac-intel', 'chip-linux'] },
    { who: 'mac-arm', files: EVERYTHING, url: '/downloads/Vandrel-Fjernhjelp-macOS-AppleSilicon.dmg', label: 'Last ned for macOS (Apple Silicon)', meta: 'Apple Silicon .dmg (4,5 MB)' },
    { who: 'mac-intel', files: EVERYTHING, url: '/downloads/Vandrel-Fjernhjelp-macOS-Intel.dmg', label: 'Last ned for macOS (Intel)', meta: 'Intel .dmg (37 MB)' },
    { who: 'iphone', files: EVERYTHING, url: WEB, meta: 'Skrivebordsappen er for datamaskiner' },
    { who: 'ipad', files: EVERYTHING, url: WEB, meta: 'Skrivebordsappen er for datamaskiner' },
    { who: 'mac-intel', files: [DMG_ARM], url: WEB, chips: ['chip-mac-arm'] },
    // Nothing there, or files that are no installer for visitors.
    { who: 'windows', files: [], url: WEB, chips: [] },
    { who: 'linux-amd64', files: [{ name: 'skarvo-server_1.0.0_amd64.deb', size: MB }, { name: 'README.txt', size: 10 }, { name: 'skarvo_1.0.0_arm64.deb', size: MB }], url: WEB, chips: [] },
    { who: 'linux-amd64', files: [{ name: 'skarvo_1.0.0_amd64.deb' }, { size: 3 }, null], url: WEB, chips: [] },
  ];
  for (const c of cases) {
    const name = `${c.who} with ${c.files.map((f) => f?.name).join(', ') || 'nothing'}`;
    const { suggested, chips } = offerFor(c.who, c.files);
    assert.equal(suggested.url, c.url, name);
    if (c.label) assert.equal(suggested.label, c.label, name);
    if (c.meta) assert.equal(suggested.meta, c.meta, name);
    if (c.chips) assert.deepEqual(chips.map((chip) => chip.id), c.chips, name);
  }
});

test('chips carry the real file, its size in text and title', () => {
  const { chips } = offerFor('windows', EVERYTHING);
  assert.deepEqual(chips, [
    { id: 'chip-win', url: '/downloads/Vandrel-Fjernhjelp-Windows.exe', text: 'Windows (.exe · 26 MB)', title: 'Last ned Windows 64-bit installasjon (26 MB)' },
    { id: 'chip-mac-arm', url: '/downloads/Vandrel-Fjernhjelp-macOS-AppleSilicon.dmg', text: 'Mac Apple Silicon (.dmg · 4,5 MB)', title: 'Last ned for Mac med Apple Silicon M1/M2/M3/M4 (4,5 MB)' },
    { id: 'chip-mac-intel', url: '/downloads/Vandrel-Fjernhjelp-macOS-Intel.dmg', text: 'Mac Intel (.dmg · 37 MB)', title: 'Last ned for Mac med Intel prosessor (37 MB)' },
    { id: 'chip-linux', url: '/downloads/skarvo_1.0.0_amd64.deb', text: 'Linux (.deb · 8,3 MB)', title: 'Last ned Debian-pakke for Linux 64-bit (8,3 MB)' },
  ]);
});

test('the Linux button follows the latest version: the manifest\'s package when it is there, else the newest', () => {
  const newer = { name: 'skarvo_1.1.0_amd64.deb', size: 9 * MB };
  const tenth = { name: 'skarvo_1.10.0_amd64.deb', size: 9 * MB };
  const manifest = (version, file) => ({ version, platforms: { 'linux-amd64': { url: `/downloads/${file}` } } });
  const cases = [
    { name: 'published 1.1.0 beside 1.0.0', files: [DEB, newer], manifest: manifest('1.1.0', newer.name), want: newer.name, meta: '64-bit .deb · v1.1.0 (9,0 MB)' },
    { name: 'the manifest names a file that is gone', files: [DEB], manifest: manifest('1.1.0', newer.name), want: DEB.name, meta: '64-bit .deb · v1.0.0 (8,3 MB)' },
    { name: 'no manifest: the highest version, by number', files: [DEB, tenth, newer], manifest: null, want: tenth.name },
    { name: 'a manifest URL outside /downloads/ is not followed', files: [DEB], manifest: { version: '9', platforms: { 'linux-amd64': { url: 'https://elsewhere.example/x.deb' } } }, want: DEB.name },
  ];
  for (const c of cases) {
    const { suggested, chips } = offerFor('linux-amd64', c.files, c.manifest);
    assert.equal(suggested.url, `/downloads/${c.want}`, c.name);
    assert.equal(chips.find((chip) => chip.id === 'chip-linux').url, `/downloads/${c.want}`, c.name);
    if (c.meta) assert.equal(suggested.meta, c.meta, c.name);
  }
});

test('sizes read as the page writes them', () => {
  const cases = [[0, '1 KB'], [800 * 1024, '800 KB'], [MB, '1,0 MB'], [4.5 * MB, '4,5 MB'], [9.96 * MB, '10 MB'], [37.4 * MB, '37 MB']];
  for (const [bytes, want] of cases) assert.equal(sizeText(bytes), want, String(bytes));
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
