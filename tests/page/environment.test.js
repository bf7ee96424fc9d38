import { test } from 'node:test';
import assert from 'node:assert/strict';
import { detectDesktopApp, deviceName } from '../../page/app/environment.js';

const browserLocation = { protocol: 'https:', hostname: 'skarvo.example', search: '' };

test('detectDesktopApp recognises each sign of the desktop shell and nothing else', () => {
  const cases = [
    { name: 'plain browser page', win: { location: browserLocation }, want: false },
    { name: 'shell API object', win: { __SKARVO__: { invoke() {} }, location: browserLocation }, want: true },
    { name: 'bridge transport', win: { qt: { webChannelTransport: {} }, location: browserLocation }, want: true },
    { name: 'qt without transport', win: { qt: {}, location: browserLocation }, want: false },
    { name: 'shell scheme', win: { location: { protocol: 'skarvo:', hostname: 'x', search: '' } }, want: true },
    { name: 'asset scheme', win: { location: { protocol: 'asset:', hostname: 'x', search: '' } }, want: true },
    { name: 'file scheme', win: { location: { protocol: 'file:', hostname: '', search: '' } }, want: true },
    { name: 'shell host', win: { location: { protocol: 'http:', hostname: 'app', search: '' } }, want: true },
    { name: 'a host that only contains app', win: { location: { protocol: 'http:', hostname: 'app.example', search: '' } }, want: false },
    { name: 'app=desktop in the query', win: { location: { ...browserLocation, search: '?app=desktop' } }, want: true },
    { name: 'app=desktop as a plain substring', win: { location: { ...browserLocation, search: '?myapp=desktops' } }, want: true },
    { name: 'another app value', win: { location: { ...browserLocation, search: '?app=web' } }, want: false },
    { name: 'no location at all', win: {}, want: false },
  ];
  for (const c of cases) assert.equal(detectDesktopApp(c.win), c.want, c.name);
});

test('a window whose properties throw counts as a browser', () => {
  const win = {
    get __SKARVO__() {
      throw new Error('denied');
    },
  };
  assert.equal(detectDesktopApp(win), false);
});

test('the device name says what the app runs on, and a browser keeps the name the server knows', () => {
  const cases = [
    [true, 'Linux', 'Skarvo Linux Desktop'],
    [true, 'Windows', 'Skarvo Windows Desktop'],
    [true, 'macOS', 'Skarvo macOS Desktop'],
    [true, undefined, 'Skarvo Desktop'],
    [false, 'Linux', 'Skarvo Web Klient'],
  ];
  for (const [desktop, platform, name] of cases) assert.equal(deviceName(desktop, platform), name, `${desktop} ${platform}`);
});
