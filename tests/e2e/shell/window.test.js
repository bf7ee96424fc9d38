// The desktop app's window, start address, embedded page serving and screen capture, checked on a
// real build under its own Xvfb.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';

import { WebSocketServer } from 'ws';

import { startXvfb } from '../support/xvfb.js';
import { launchDesktopApp } from '../support/desktop-app.js';
import { findWindowsByTitle, windowProperty, setWindowState } from '../support/x11.js';
import { sourceDir } from '../support/paths.js';

// Quote, bracket and semicolon: text that would end a naively pasted string literal.
const signalingUrl = "ws://127.0.0.1:9/ws?t=');window.__injected=1;//";

let xvfb;
let app;

before(async () => {
  xvfb = await startXvfb();
  app = await launchDesktopApp({ display: xvfb.display, env: { SKARVO_SIGNALING_URL: signalingUrl } });
});

after(async () => {
  await app?.stop();
  await xvfb?.stop();
});

describe('start-up', () => {
  test('the first document is index.html on skarvo://app with app=desktop in its query', async () => {
    const where = await app.evaluate('({protocol: location.protocol, host: location.host, pathname: location.pathname, search: location.search, secure: isSecureContext})');
    assert.deepEqual(where, { protocol: 'skarvo:', host: 'app', pathname: '/index.html', search: '?app=desktop', secure: true });
  });

  test('the signaling URL from SKARVO_SIGNALING_URL reaches the page verbatim and runs nothing', async () => {
    const seen = await app.evaluate('({url: window.__SKARVO_CONFIG__?.signalingUrl, injected: typeof window.__injected})');
    assert.deepEqual(seen, { url: signalingUrl, injected: 'undefined' });
  });

  test('the page gets the bridge object and nothing else of the shell', async () => {
    const globals = await app.evaluate(`(() => {
      const api = window.__SKARVO__;
      try { api.invoke = null; } catch {}
      try { window.__SKARVO__ = {}; } catch {}
      return { keys: Object.keys(api), invoke: typeof window.__SKARVO__.invoke, kept: window.__SKARVO__ === api,
               qwebchannel: typeof window.QWebChannel };
    })()`);
    assert.deepEqual(globals, { keys: ['invoke'], invoke: 'function', kept: true, qwebchannel: 'undefined' });
  });
});

describe('window', () => {
  test('opens once, 1050x720, centred on the 1920x1080 screen, with a 880x600 minimum', async () => {
    const windows = await findWindowsByTitle(xvfb.display, 'Skarvo Fjernskrivebord');
    assert.equal(windows.length, 1, JSON.stringify(windows));
    const [win] = windows;
    assert.deepEqual({ width: win.width, height: win.height }, { width: 1050, height: 720 });
    assert.deepEqual({ x: win.x, y: win.y }, { x: (1920 - 1050) / 2, y: (1080 - 720) / 2 });

    // Window managers enforce the minimum from these hints; no maximum is set.
    const hints = await windowProperty(xvfb.display, win.id, 'WM_NORMAL_HINTS');
    assert.match(hints, /program specified minimum size: 880 by 600/);
    assert.doesNotMatch(hints, /maximum size/);

    const inner = await app.evaluate('[innerWidth, innerHeight]');
    assert.deepEqual(inner, [1050, 720]);
  });

  test('a minimised window hides its page, so it draws nothing, and restoring shows it again', async () => {
    const [win] = await findWindowsByTitle(xvfb.display, 'Skarvo Fjernskrivebord');
    await setWindowState(xvfb.display, win.id, 'iconic');
    await app.waitFor('document.visibilityState === "hidden"', { timeoutMs: 10000 });
    // A hidden page gets no animation frames.
    assert.equal(await app.evaluate(`new Promise((resolve) => {
      requestAnimationFrame(() => resolve('drawn'));
      setTimeout(() => resolve('not drawn'), 1500);
    })`), 'not drawn');
    await setWindowState(xvfb.display, win.id, 'normal');
    await app.waitFor('document.visibilityState === "visible"', { timeoutMs: 10000 });
  });

  test('carries the built-in 16x16 icon', async () => {
    const [win] = await findWindowsByTitle(xvfb.display, 'Skarvo Fjernskrivebord');
    const icon = await windowProperty(xvfb.display, win.id, '_NET_WM_ICON');
    assert.match(icon, /Icon \(16 x 16\)/);
  });
});

describe('embedded page', () => {
  // XHR, because fetch() of a custom scheme fails in Qt 6.4. The body comes back as Base64 so
  // binary files can be compared byte for byte.
  const get = (url) => app.evaluate(`new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', ${JSON.stringify(url)});
    xhr.responseType = 'arraybuffer';
    xhr.onload = () => {
      let binary = '';
      for (const byte of new Uint8Array(xhr.response)) binary += String.fromCharCode(byte);
      resolve({ status: xhr.status, type: xhr.getResponseHeader('content-type'), body: btoa(binary) });
    };
    xhr.onerror = () => resolve({ failed: true });
    xhr.send();
  })`);

  const canonical = {};
  before(async () => {
    for (const file of ['index.html', 'style.css']) canonical[file] = await get(`skarvo://app/${file}`);
  });

  test('files are served byte for byte with their content type', async () => {
    const png = await get('skarvo://app/assets/favicon-32x32.png');
    const onDisk = await fs.readFile(path.join(sourceDir, 'page', 'assets', 'favicon-32x32.png'));
    assert.equal(png.type, 'image/png');
    assert.ok(png.body === onDisk.toString('base64'), 'favicon-32x32.png differs from page/assets');

    assert.equal(canonical['index.html'].type, 'text/html');
    assert.match(Buffer.from(canonical['index.html'].body, 'base64').toString(), /^<!DOCTYPE html>/i);
    assert.equal(canonical['style.css'].type, 'text/css');
    assert.equal((await get('skarvo://app/app.js')).type, 'text/javascript');
  });

  const cases = [
    { url: 'skarvo://app/', file: 'index.html' },
    { url: 'skarvo://app/index.html?v=1#top', file: 'index.html' },
    { url: 'skarvo://app/style.css?v=2027_v16', file: 'style.css' },
    { url: 'skarvo://app/style.css/', file: 'style.css' },
    { url: 'skarvo://app/%73tyle.css', file: 'style.css' },
    // No style.html or style/index.html: the fallback is index.html, never style.css.
    { url: 'skarvo://app/style', file: 'index.html' },
    { url: 'skarvo://app/no/such/file.js', file: 'index.html' },
  ];
  for (const c of cases) {
    test(`${c.url} serves ${c.file}`, async () => {
      const answer = await get(c.url);
      assert.equal(answer.failed, undefined, `${c.url} failed`);
      assert.equal(answer.status, 200);
      assert.equal(answer.type, canonical[c.file].type);
      assert.ok(answer.body === canonical[c.file].body, `${c.url}: body differs from ${c.file}`);
    });
  }

  test('another host of the scheme is refused', async () => {
    assert.deepEqual(await get('skarvo://other/index.html'), { failed: true });
  });
});

describe('engine features', () => {
  test('getDisplayMedia gives a 1920x1080 track of the screen that shows the app itself', async () => {
    // A magenta sheet over the page, then one captured frame: the window's area must show it
    // (no content protection) and the screen outside the window must not.
    const seen = await app.evaluate(`(async () => {
      const sheet = document.createElement('div');
      sheet.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:rgb(255,0,255)';
      document.body.append(sheet);
      const stream = await navigator.mediaDevices.getDisplayMedia({ video: true });
      try {
        const [track] = stream.getVideoTracks();
        const s = track.getSettings();
        const video = document.createElement('video');
        video.muted = true;
        video.srcObject = stream;
        await video.play();
        const canvas = document.createElement('canvas');
        canvas.width = 1920;
        canvas.height = 1080;
        const context = canvas.getContext('2d');
        const pixel = (x, y) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3));
        let inside;
        for (let i = 0; i < 100; i++) {
          await new Promise((r) => setTimeout(r, 100));
          context.drawImage(video, 0, 0, 1920, 1080);
          // Corners of the window's area, away from the pointer that the capture draws.
          inside = [pixel(445, 190), pixel(1475, 890)];
          if (inside.every(([r, g, b]) => r > 200 && g < 60 && b > 200)) break;
        }
        return { tracks: stream.getVideoTracks().length, width: s.width, height: s.height, inside, outside: pixel(100, 100) };
      } finally {
        stream.getTracks().forEach((t) => t.stop());
        sheet.remove();
      }
    })()`, { timeoutMs: 60000 });
    assert.deepEqual({ tracks: seen.tracks, width: seen.width, height: seen.height }, { tracks: 1, width: 1920, height: 1080 });
    const magenta = ([r, g, b]) => r > 200 && g < 60 && b > 200;
    assert.ok(seen.inside.every(magenta), `window area in the capture: ${JSON.stringify(seen.inside)}`);
    assert.ok(!magenta(seen.outside), `outside the window: ${seen.outside}`);
  });

  test('the page reaches a signaling server on the loopback over WebSocket', async () => {
    const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await new Promise((resolve) => server.once('listening', resolve));
    server.on('connection', (socket) => socket.on('message', (data) => socket.send(`echo ${data}`)));
    try {
      const url = `ws://127.0.0.1:${server.address().port}/ws`;
      const echo = await app.evaluate(`new Promise((resolve, reject) => {
        const socket = new WebSocket(${JSON.stringify(url)});
        socket.onopen = () => socket.send('hello');
        socket.onmessage = (e) => { resolve(e.data); socket.close(); };
        socket.onerror = () => reject(new Error('WebSocket to the loopback failed'));
      })`);
      assert.equal(echo, 'echo hello');
    } finally {
      for (const client of server.clients) client.terminate();
      await new Promise((resolve) => server.close(resolve));
    }
  });

  test('the Clipboard API writes and reads the system clipboard', async () => {
    await app.client.Emulation.setFocusEmulationEnabled({ enabled: true });
    const text = `skarvo clipboard ${process.pid}`;
    const read = await app.evaluate(`navigator.clipboard.writeText(${JSON.stringify(text)})
      .then(() => navigator.clipboard.readText())`);
    assert.equal(read, text);
  });
});
