// Processes of a session whose operator, host and server sit in their own network namespaces
// (see ../../support/netns.js): the real server, Debian's Chromium per side on its own X display,
// and what the tests read back from the pages.
import { spawn } from 'node:child_process';
import { createServer as createNetServer, connect } from 'node:net';
import readline from 'node:readline';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS } from '../../support/chromium.js';
import { stopChild } from '../../support/xvfb.js';
import { freePort } from '../../support/ports.js';
import { launchDesktopApp, desktopAppBinary } from '../../support/desktop-app.js';
import { waitFor } from '../../session/lib/processes.js';
import { startServer } from '../../support/server.js';

export const SERVER_PORT = 8080;

// The server listens on its namespace's address (started through the shared helper, inside the
// namespace); it is checked once more from the operator's side, the only way clients reach it.
// Handle as from startServer: kill() ends it at once and keeps its data; restart() brings it back
// at the same address with the same data, as a crashed server that its supervisor starts again;
// close() ends it and removes its data.
export async function startServerIn(net, { endpoint = 'server', probeFrom = 'operator', args = [] } = {}) {
  const address = net.address(endpoint);
  const server = await startServer({
    wrap: ['ip', 'netns', 'exec', net.nsName(endpoint)],
    args: ['--host', address, '--port', String(SERVER_PORT), '--stun', `stun:${address}:3478`, ...args],
  });
  try {
    await waitFor(
      () => net.exec(probeFrom, 'curl', ['-sf', '-o', '/dev/null', '--max-time', '2', `${server.origin}/healthz`]).then(() => true, () => false),
      { timeout: 30000, interval: 200, what: `${server.origin}/healthz from ${probeFrom}` },
    );
  } catch (error) {
    const log = server.log();
    await server.close();
    throw new Error(`${error.message}; server output:\n${log}`, { cause: error });
  }
  return server;
}

// Chromium inside an endpoint's namespace, drawing on `display` so screen capture sees it. The
// server's plain-HTTP origin counts as secure, as HTTPS would in a deployment.
export function launchBrowserIn(net, endpoint, display, server) {
  return chromium.launch({
    executablePath: net.wrapper(endpoint, process.env.SKARVO_CHROMIUM || '/usr/bin/chromium'),
    headless: false,
    args: [
      ...CHROMIUM_ARGS,
      '--auto-select-desktop-capture-source=Entire screen',
      `--unsafely-treat-insecure-origin-as-secure=${server.origin}`,
    ],
    env: { ...process.env, DISPLAY: display },
  });
}

// A window on the X display that changes colour about 60 times a second, so the shared screen
// always has new frames to send.
export function startAnimation(probe, display, box = { x: 200, y: 200, width: 800, height: 500 }) {
  const child = spawn(probe, ['animate', String(box.x), String(box.y), String(box.width), String(box.height)], {
    env: { ...process.env, DISPLAY: display },
    stdio: 'ignore',
  });
  return { stop: () => stopChild(child) };
}

// The operator's received-video and connection figures, read from the page's own peer connection.
export function videoStats(page) {
  return page.evaluate(async () => {
    const { rtc } = await import('/app/transport.js');
    const pc = rtc?.peerConnection;
    if (!pc) return null;
    const out = { framesDecoded: 0, framesPerSecond: 0, freezeCount: 0, totalFreezesDuration: 0, packetsLost: 0, rttMs: null };
    (await pc.getStats()).forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') {
        out.framesDecoded = s.framesDecoded ?? 0;
        out.framesPerSecond = s.framesPerSecond ?? 0;
        out.freezeCount = s.freezeCount ?? 0;
        out.totalFreezesDuration = s.totalFreezesDuration ?? 0;
        out.packetsLost = s.packetsLost ?? 0;
      } else if (s.type === 'candidate-pair' && s.nominated && s.currentRoundTripTime !== undefined) {
        out.rttMs = Math.round(s.currentRoundTripTime * 1000);
      }
    });
    return out;
  });
}

// Keeps every control-channel message that reaches the host page, in arrival order.
export function recordControlMessages(page) {
  return page.evaluate(async () => {
    const { rtc } = await import('/app/transport.js');
    window.__controlMessages = [];
    // One-way delay of messages that carry their send time (both pages share this machine's clock).
    window.__controlMessageTimes = [];
    const deliver = rtc.onDataMessage;
    rtc.onDataMessage = (raw) => {
      window.__controlMessages.push(raw);
      const sentAt = JSON.parse(raw)?.sentAt;
      if (typeof sentAt === 'number') window.__controlMessageTimes.push(Date.now() - sentAt);
      deliver(raw);
    };
  });
}

export function recordedControlMessages(page) {
  return page.evaluate(() => (window.__controlMessages ?? []).map((raw) => JSON.parse(raw)));
}

// SHA-256 (hex) of the file offered by the first received file card.
export function receivedFileDigest(page) {
  return page.evaluate(async () => {
    const link = document.querySelector('#files-list .file-card .btn-download-file');
    const bytes = await (await fetch(link.href)).arrayBuffer();
    const digest = await crypto.subtle.digest('SHA-256', bytes);
    return { size: bytes.byteLength, sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('') };
  });
}

// The desktop app inside an endpoint's namespace. Its debugging port listens on the namespace's
// own loopback; a bridge through a Unix socket makes the same port number answer on this side's
// 127.0.0.1, where the CDP client connects.
export async function launchDesktopAppIn(net, endpoint, display, server) {
  const port = await freePort();
  const socketPath = path.join(mkdtempSync(path.join(tmpdir(), 'skarvo-cdp-')), 'cdp.sock');
  const inside = net.spawn(endpoint, process.execPath, [path.join(import.meta.dirname, 'port-bridge.mjs'), socketPath, String(port)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    inside.once('exit', (code) => reject(new Error(`port bridge exited (${code})`)));
    readline.createInterface({ input: inside.stdout }).once('line', resolve);
  });
  inside.removeAllListeners('exit');
  const outside = createNetServer((client) => {
    const upstream = connect(socketPath);
    client.pipe(upstream).pipe(client);
    const close = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on('error', close);
    upstream.on('error', close);
  });
  await new Promise((resolve) => outside.listen(port, '127.0.0.1', resolve));
  const closeBridge = async () => {
    outside.close();
    await stopChild(inside);
    rmSync(path.dirname(socketPath), { recursive: true, force: true });
  };
  try {
    const app = await launchDesktopApp({
      display,
      debugPort: port,
      binary: net.wrapper(endpoint, desktopAppBinary()),
      env: { SKARVO_SIGNALING_URL: server.wsUrl },
    });
    const stop = app.stop;
    app.stop = async () => {
      const result = await stop();
      await closeBridge();
      return result;
    };
    return app;
  } catch (error) {
    await closeBridge();
    throw error;
  }
}
