// The two systems the glass-to-glass benchmark puts side by side, each opened as an operator would
// open it in the same Chromium: Skarvo (the desktop app hosting, the web client dialling it) and a
// scraping VNC server with its web viewer. A session gives the operator page, where the host's
// picture sits on the operator's screen, the host process to charge and its bytes on the wire.
import { execFileSync, spawn } from 'node:child_process';
import net from 'node:net';
import { freePort } from '../../tests/e2e/support/ports.js';
import { stopChild } from '../../tests/e2e/support/xvfb.js';
import { sleep, waitFor } from '../../tests/e2e/session/lib/processes.js';
import { credentials, dial, waitForPicture } from '../../tests/e2e/session/lib/session-flow.js';
import { onCores } from '../lib/cpu-machine.mjs';
import { HOP_STATS, KEEP_PEER_CONNECTIONS } from './page_probes.js';

const NOVNC = '/usr/share/novnc';

// Where the picture in `selector` shows the host's pixel (0, 0) on the operator's X screen, and its
// scale; the page is full screen, so the window's frame is at most a few pixels.
async function pictureOnScreen(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const r = el.getBoundingClientRect();
    const [w, h] = el instanceof HTMLVideoElement ? [el.videoWidth, el.videoHeight] : [el.width, el.height];
    const scale = Math.min(r.width / w, r.height / h);
    const left = r.left + (r.width - w * scale) / 2;
    const top = r.top + (r.height - h * scale) / 2;
    const frameTop = window.outerHeight - window.innerHeight;
    return {
      width: w, height: h, scale, left, top,
      x0: (window.screenX + left) * devicePixelRatio, y0: (window.screenY + frameTop + top) * devicePixelRatio,
    };
  }, selector);
}

// The operator's event times (wall clock), as the page receives them.
async function watchOperatorEvents(page) {
  await page.evaluate(() => {
    window.__moves = [];
    for (const type of ['pointerrawupdate', 'mousemove']) {
      document.addEventListener(type, (e) => window.__moves.push(performance.timeOrigin + e.timeStamp), { capture: true });
    }
  });
}

function pagePoint(picture, hx, hy) {
  return [picture.left + (hx + 0.5) * picture.scale, picture.top + (hy + 0.5) * picture.scale];
}

// Where the operator's mouse rests between moves: over the picture's bottom-left corner, away from
// every frame code, and off the controls whose tooltips would cover part of the picture.
const REST = [4, 1076];

// Xvfb runs no window manager to honour full screen, so the window is placed as full screen
// would place its page: the browser's own bar above the screen's top edge.
async function fullScreenPage(context, url) {
  const page = await context.newPage();
  page.on('dialog', (d) => d.accept().catch(() => {}));
  // The page's own warnings say when its picture changed hands or a step of the session failed.
  page.on('console', (m) => {
    if (m.type() === 'warning' || m.type() === 'error') console.log(`          operator page: ${m.text()}`);
  });
  await page.goto(url);
  const cdp = await context.newCDPSession(page);
  const { windowId } = await cdp.send('Browser.getWindowForTarget');
  const [bar, width, height] = await page.evaluate(() => [outerHeight - innerHeight, screen.width, screen.height]);
  await cdp.send('Browser.setWindowBounds', { windowId, bounds: { left: 0, top: -bar, width, height: height + bar } });
  await cdp.detach();
  await waitFor(() => page.evaluate(() => innerWidth === screen.width && innerHeight === screen.height), { what: 'the page filling the screen' });
  return page;
}

// The app is already running on the host and allows unattended access with `password`.
export async function openSkarvo({ context, server, app, hostId, password }) {
  const page = await fullScreenPage(context, `${server.origin}/?mode=web`);
  await credentials(page);
  await page.evaluate(KEEP_PEER_CONNECTIONS);
  await dial(page, hostId, password);
  await waitForPicture(page);
  await page.click('#btn-fullscreen');
  await waitFor(() => page.evaluate(() => !!document.fullscreenElement), { what: 'full screen' });
  await sleep(500);
  await watchOperatorEvents(page);
  const picture = await pictureOnScreen(page, '#remote-video');
  await page.mouse.move(...pagePoint(picture, ...REST));
  return {
    name: 'Skarvo',
    page,
    picture,
    hostPid: app.pid,
    pagePoint: (hx, hy) => pagePoint(picture, hx, hy),
    async snapshot() {
      const [host, operator] = await Promise.all([app.evaluate(HOP_STATS), page.evaluate(HOP_STATS)]);
      return { host, operator, wire: host?.pair?.bytesSent ?? host?.sent?.bytesSent ?? 0 };
    },
    async close() {
      await page.click('#btn-disconnect');
      await waitFor(() => app.evaluate(`document.getElementById('host-session-banner')?.style.display !== 'flex'`),
        { what: 'the host to end the session', timeout: 20000 });
      await page.close();
    },
  };
}

function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

function started(argv, name) {
  const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr = (stderr + chunk).slice(-4000); });
  child.gone = () => (child.exitCode !== null || child.signalCode !== null ? `${name} exited (${child.exitCode ?? child.signalCode}): ${stderr.trim()}` : null);
  return child;
}

// Bytes sent so far on the established TCP connections from a local port, as the kernel counts them.
function tcpBytesSent(port) {
  const out = execFileSync('ss', ['-tinH', 'state', 'established', `( sport = :${port} )`], { encoding: 'utf8' });
  return [...out.matchAll(/bytes_sent:(\d+)/g)].reduce((sum, m) => sum + Number(m[1]), 0);
}

// TigerVNC's scraping server on the host's display and cores, websockify beside it serving the viewer's files.
export async function openVnc({ context, hostDisplay, hostCpus, scratchDir }) {
  const [rfbPort, webPort] = [await freePort(), await freePort()];
  // X0tigervnc is the server itself; the x0vncserver command is a wrapper that forks it away.
  const server = started(onCores(hostCpus, ['X0tigervnc', '-display', hostDisplay, '-rfbport', String(rfbPort),
    '-SecurityTypes', 'None', '-localhost', '-interface', '127.0.0.1', '-AlwaysShared'], scratchDir), 'X0tigervnc');
  const bridge = started(['taskset', '-c', hostCpus, 'websockify', '--web', NOVNC, `127.0.0.1:${webPort}`, `127.0.0.1:${rfbPort}`], 'websockify');
  const stopBoth = async () => { await stopChild(bridge); await stopChild(server); };
  try {
    for (const [port, child] of [[rfbPort, server], [webPort, bridge]]) {
      await waitFor(async () => (await listening(port)) || (child.gone() && Promise.reject(new Error(child.gone()))),
        { what: `port ${port}`, timeout: 15000 });
    }
    const page = await fullScreenPage(context,
      `http://127.0.0.1:${webPort}/vnc.html?autoconnect=1&host=127.0.0.1&port=${webPort}&path=websockify&resize=scale&reconnect=0`);
    await waitFor(() => page.evaluate(() => (document.querySelector('#noVNC_container canvas')?.width ?? 0) > 0),
      { what: 'the VNC picture', timeout: 20000 });
    // As the viewer's own full-screen button does; the control bar slides away meanwhile.
    await page.evaluate(() => document.documentElement.requestFullscreen());
    await waitFor(() => page.evaluate(() => !!document.fullscreenElement), { what: 'full screen' });
    await sleep(1500);
    await watchOperatorEvents(page);
    const picture = await pictureOnScreen(page, '#noVNC_container canvas');
    await page.mouse.move(...pagePoint(picture, ...REST));
    return {
      name: 'VNC',
      page,
      picture,
      hostPid: server.pid,
      bridgePid: bridge.pid,
      pagePoint: (hx, hy) => pagePoint(picture, hx, hy),
      async snapshot() {
        return { wire: tcpBytesSent(rfbPort) };
      },
      async close() {
        await page.close();
        await stopBoth();
      },
    };
  } catch (err) {
    await stopBoth();
    throw err;
  }
}
