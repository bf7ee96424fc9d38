// window.__SKARVO__.invoke from the real page to the native commands and back, and the bridge's
// refusal of every other origin: a page navigated away, a frame, a raw web-channel message.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { startXvfb } from '../support/xvfb.js';
import { launchDesktopApp } from '../support/desktop-app.js';

const START_URL = 'skarvo://app/index.html?app=desktop';

let xvfb;
let app;
let foreign;  // a plain http page on 127.0.0.1: another origin
let browserLog;  // what the stand-in for the user's browser was asked to open
let toolDir;

// The page's catch(e) reads the rejection text as e.message.
const invoke = (cmd, args) => app.evaluate(
  `window.__SKARVO__.invoke(${JSON.stringify(cmd)}${args === undefined ? '' : `, ${JSON.stringify(args)}`})
     .then((value) => ({ value }), (error) => ({ error: error instanceof Error ? error.message : String(error) }))`);

async function startForeignServer() {
  const pages = {
    '/': '<!DOCTYPE html><title>foreign</title><p>another origin</p>',
    '/frame': `<!DOCTYPE html><script>
      parent.postMessage({ bridge: typeof window.__SKARVO__, config: typeof window.__SKARVO_CONFIG__ }, '*');
    </script>`,
  };
  const server = http.createServer((req, res) => {
    const body = pages[new URL(req.url, 'http://x').pathname];
    res.writeHead(body ? 200 : 404, { 'content-type': 'text/html' });
    res.end(body ?? 'not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

async function navigate(url) {
  await app.client.Page.navigate({ url });
  await app.waitFor(`location.href === ${JSON.stringify(url)} && document.readyState === 'complete'`);
}

before(async () => {
  // QDesktopServices hands web addresses to xdg-open; this one only records them.
  toolDir = await fs.mkdtemp(path.join(os.tmpdir(), 'skarvo-tools-'));
  browserLog = path.join(toolDir, 'opened.txt');
  await fs.writeFile(path.join(toolDir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${browserLog}'\n`, { mode: 0o755 });

  foreign = await startForeignServer();
  xvfb = await startXvfb();
  app = await launchDesktopApp({ display: xvfb.display, env: { PATH: `${toolDir}:${process.env.PATH}` } });
});

after(async () => {
  await app?.stop();
  await xvfb?.stop();
  foreign?.server.close();
  if (toolDir) await fs.rm(toolDir, { recursive: true, force: true });
});

describe('commands', () => {
  const cases = [
    { name: 'check_permissions', args: {}, value: { screen_recording: true, accessibility: true } },
    { name: 'open_permission_settings', args: {}, value: null },
    { name: 'inject_input', args: { event: { type: 'keyup', key: 'Shift', code: 'ShiftLeft' } }, value: null },
    { name: 'x', args: {}, error: 'Command x not found' },
    { name: 'Get_displays', args: {}, error: 'Command Get_displays not found' },
    { name: 'inject_input', args: {}, error: 'command inject_input missing required key event' },
    { name: 'inject_input', args: undefined, error: 'command inject_input missing required key event' },
    { name: 'capture_monitor', args: {}, error: 'command capture_monitor missing required key id' },
    { name: 'capture_monitor', args: { id: 1.5 }, error: 'invalid args for command `capture_monitor`: `id` must be a monitor\'s id or null' },
    { name: 'capture_monitor', args: { id: '1' }, error: 'invalid args for command `capture_monitor`: `id` must be a monitor\'s id or null' },
    { name: 'capture_monitor', args: { id: 4000000000 }, error: 'no monitor has the id 4000000000' },
  ];
  for (const c of cases) {
    test(`${c.name} ${JSON.stringify(c.args)} → ${c.error ?? JSON.stringify(c.value)}`, async () => {
      const outcome = await invoke(c.name, c.args);
      assert.deepEqual(outcome, c.error ? { error: c.error } : { value: c.value });
    });
  }

  test('get_displays answers the X screen\'s monitor, its first members in their old order', async () => {
    for (const args of [undefined, { ignored: true }]) {
      const { value } = await invoke('get_displays', args);
      assert.equal(value.length, 1);
      const [display] = value;
      assert.deepEqual(Object.keys(display), ['id', 'width', 'height', 'is_primary', 'x', 'y', 'name']);
      assert.ok(Number.isInteger(display.id) && display.id > 0);
      assert.deepEqual({ ...display, id: 0 }, { id: 0, width: 1920, height: 1080, is_primary: true, x: 0, y: 0, name: 'screen' });
    }
  });

  test('a bad event is refused with the decoder\'s reason', async () => {
    for (const event of [{ type: 'click', x: 0.5, y: 0.5 }, { type: 'mousedown', x: 0.1, y: 0.1, button: -1 }, { x: 0.5 }]) {
      const { error } = await invoke('inject_input', { event });
      assert.ok(error?.startsWith('invalid args `event` for command `inject_input`: '), `${JSON.stringify(event)}: ${error}`);
      assert.ok(error.length > 'invalid args `event` for command `inject_input`: '.length);
    }
  });

  test('inject_input moves the real pointer over the page', async () => {
    // Window at (435,180); screen point (960,270) is x 0.5, y 0.25 and lies inside it.
    const seen = await app.evaluate(`new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no mousemove reached the page')), 10000);
      window.addEventListener('mousemove', (e) => {
        if (e.screenX !== 960 || e.screenY !== 270) return;
        clearTimeout(timer);
        resolve({ screenX: e.screenX, screenY: e.screenY, clientX: e.clientX, clientY: e.clientY });
      });
      window.__SKARVO__.invoke('inject_input', { event: { type: 'mousemove', x: 0.1, y: 0.1 } })
        .then(() => window.__SKARVO__.invoke('inject_input', { event: { y: 0.25, type: 'mousemove', x: 0.5, t: 1 } }))
        .then((answer) => { if (answer !== null) reject(new Error('answer ' + JSON.stringify(answer))); }, reject);
    })`);
    assert.deepEqual(seen, { screenX: 960, screenY: 270, clientX: 960 - 435, clientY: 270 - 180 });
  });

  test('the loopback input socket moves the real pointer once the token is given', async () => {
    const seen = await app.evaluate(`window.__SKARVO__.invoke('input_endpoint').then(({ url, token }) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no mousemove reached the page')), 10000);
        let ws;
        // Moves waiting together collapse into the newest, so the second goes once the first is seen.
        window.addEventListener('mousemove', (e) => {
          if (e.screenX !== 960 || e.screenY !== 270) return ws.send(JSON.stringify({ type: 'mousemove', x: 0.5, y: 0.25 }));
          clearTimeout(timer);
          resolve({ url: /^ws:\\/\\/127\\.0\\.0\\.1:\\d+\\/input$/.test(url), screenX: e.screenX, screenY: e.screenY, said });
        });
        ws = new WebSocket(url);
        ws.onopen = () => ws.send(token);
        const said = [];
        ws.onmessage = (m) => {
          said.push(m.data);
          if (m.data === 'screen-changes') return;  // the X server reports changes: the app says so
          if (m.data !== 'ready') return reject(new Error('answer ' + m.data));
          ws.send(JSON.stringify({ type: 'mousemove', x: 0.4, y: 0.25 }));  // inside the window, off the target
        };
        ws.onclose = (e) => reject(new Error('closed ' + e.code));
      }))`);
    assert.deepEqual(seen, { url: true, screenX: 960, screenY: 270, said: ['ready', 'screen-changes'] });
  });

  test('connections that never give the token lose their slots to the page', async () => {
    const endpoint = await invoke('input_endpoint');
    const { port } = new URL(endpoint.value.url);
    const openPageSocket = () => app.evaluate(`new Promise((resolve) => {
      const ws = new WebSocket(${JSON.stringify(endpoint.value.url)});
      ws.onopen = () => ws.send(${JSON.stringify(endpoint.value.token)});
      ws.onmessage = (m) => { resolve('answered ' + m.data); ws.close(); };
      ws.onclose = () => resolve('refused');
    })`);
    // Silent sockets take every free slot.
    const silent = await Promise.all(Array.from({ length: 4 }, () => new Promise((resolve, reject) => {
      const socket = net.connect(Number(port), '127.0.0.1', () => resolve(socket));
      socket.on('error', () => {});
      socket.once('error', reject);
    })));
    const closed = silent.map((socket) => new Promise((resolve) => socket.once('close', resolve)));
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await openPageSocket(), 'refused');
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('the silent sockets were never closed')), 15000);
    });
    await Promise.race([Promise.all(closed), late]).finally(() => clearTimeout(timer));
    assert.equal(await openPageSocket(), 'answered ready');
  });

  test('calls started together are all answered', async () => {
    const answers = await app.evaluate(`Promise.all(Array.from({ length: 50 }, (_, i) =>
      window.__SKARVO__.invoke(i % 2 ? 'check_permissions' : 'nope' + i).then((v) => v.accessibility, (e) => e.message)))`);
    assert.deepEqual(answers, Array.from({ length: 50 }, (_, i) => (i % 2 ? true : `Command nope${i} not found`)));
  });

  test('arguments that are not JSON are refused in the page', async () => {
    const outcome = await app.evaluate(`(() => { const a = {}; a.self = a;
      return window.__SKARVO__.invoke('get_displays', a).then(() => 'resolved', (e) => e.name); })()`);
    assert.equal(outcome, 'TypeError');
  });
});

describe('other origins', () => {
  test('a frame of another origin is refused, and without the policy it gets no bridge either', async () => {
    const frameFromForeign = `new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the frame did not report')), 15000);
      document.addEventListener('securitypolicyviolation', (e) => {
        clearTimeout(timer);
        resolve({ refusedBy: e.violatedDirective });
      }, { once: true });
      window.addEventListener('message', function onMessage(e) {
        if (e.origin !== ${JSON.stringify(foreign.origin)}) return;
        window.removeEventListener('message', onMessage);
        clearTimeout(timer);
        resolve(e.data);
      });
      const frame = document.createElement('iframe');
      frame.src = ${JSON.stringify(`${foreign.origin}/frame`)};
      document.body.append(frame);
    })`;
    await navigate(START_URL);
    assert.deepEqual(await app.evaluate(frameFromForeign), { refusedBy: 'frame-src' });
    // The bridge must not rely on the policy alone.
    await app.client.Page.setBypassCSP({ enabled: true });
    try {
      await navigate(START_URL);
      assert.deepEqual(await app.evaluate(frameFromForeign), { bridge: 'undefined', config: 'undefined' });
    } finally {
      await app.client.Page.setBypassCSP({ enabled: false });
      await navigate(START_URL);
    }
  });

  test('a page navigated away gets no bridge, no command, no input socket and no capture', async () => {
    const endpoint = await invoke('input_endpoint');
    await navigate(`${foreign.origin}/`);
    try {
      const globals = await app.evaluate('({ bridge: typeof window.__SKARVO__, config: typeof window.__SKARVO_CONFIG__ })');
      assert.deepEqual(globals, { bridge: 'undefined', config: 'undefined' });

      // Speak the web channel's protocol by hand, as a hostile page could.
      const raw = await app.evaluate(`new Promise((resolve) => {
        const transport = window.qt && window.qt.webChannelTransport;
        if (!transport) { resolve({ transport: false }); return; }
        const timer = setTimeout(() => resolve({ transport: true, answered: false }), 5000);
        transport.onmessage = (message) => {
          const data = JSON.parse(message.data);
          if (data.id === 0) {
            const [objectName, object] = Object.entries(data.data)[0];
            const method = object.methods.find(([name]) => name === 'invoke');
            transport.send(JSON.stringify({ type: 6, id: 1, object: objectName, method: method[1],
              args: ['inject_input', JSON.stringify({ event: { type: 'mousemove', x: 0.9, y: 0.9 } })] }));
          } else if (data.id === 1) {
            clearTimeout(timer);
            resolve({ transport: true, answered: true, reply: data.data });
          }
        };
        transport.send(JSON.stringify({ type: 3, id: 0 }));
      })`);
      // Qt 6.4 leaves the transport in every main-frame document, so the native side must refuse.
      if (raw.transport) {
        assert.deepEqual(raw, { transport: true, answered: true,
          reply: { ok: false, text: "native commands are only available to the app's own page" } });
      }

      // Even a page that knew the token cannot use the input socket.
      const socket = await app.evaluate(`new Promise((resolve) => {
        const ws = new WebSocket(${JSON.stringify(endpoint.value.url)});
        ws.onopen = () => { ws.send(${JSON.stringify(endpoint.value.token)}); ws.onmessage = (m) => resolve('answered ' + m.data); };
        ws.onclose = () => resolve('refused');
      })`);
      assert.equal(socket, 'refused');

      const capture = await app.evaluate(`navigator.mediaDevices.getDisplayMedia({ video: true })
        .then((s) => { s.getTracks().forEach((t) => t.stop()); return 'granted'; }, (e) => e.name)`);
      assert.equal(capture, 'NotAllowedError');
    } finally {
      await navigate(START_URL);
    }
    assert.deepEqual(await invoke('open_permission_settings', {}), { value: null });
  });

  test('window.open hands http(s) addresses to the browser and drops others', async () => {
    await app.evaluate(`window.open('file:///etc/passwd'); window.open('javascript:void 0');
      window.open('https://downloads.vandrel.example/skarvo-setup.exe?x=1&y=2'); true`);
    await app.waitFor('true');
    const deadline = Date.now() + 15000;
    let opened = '';
    while (Date.now() < deadline && !opened.includes('skarvo-setup')) {
      opened = await fs.readFile(browserLog, 'utf8').catch(() => '');
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(opened.trim().split('\n'), ['https://downloads.vandrel.example/skarvo-setup.exe?x=1&y=2']);
    const windows = await app.client.Target.getTargets();
    assert.equal(windows.targetInfos.filter((t) => t.type === 'page').length, 1);
  });
});

describe('content security policy', () => {
  test('the app\'s page runs its own scripts and the bridge, but no script that was injected into it', async () => {
    await navigate(START_URL);
    const seen = await app.evaluate(`new Promise((resolve) => {
      const inline = document.createElement('script');
      inline.textContent = 'window.__injected = true';
      document.head.append(inline);
      const foreign = document.createElement('script');
      foreign.src = ${JSON.stringify(`${'http://127.0.0.1:1'}/x.js`)};
      foreign.onerror = () => resolve({
        injected: window.__injected === true,
        policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? null,
        theme: document.documentElement.classList.contains('is-desktop-app'),
        bridge: typeof window.__SKARVO__?.invoke,
      });
      document.head.append(foreign);
    })`);
    assert.equal(seen.injected, false, 'an inline script added later is refused');
    assert.match(seen.policy, /script-src 'self' 'sha256-/);
    assert.equal(seen.theme, true, 'the page\'s own inline script ran');
    assert.equal(seen.bridge, 'function');
  });
});
