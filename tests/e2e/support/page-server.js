// Serves the page over HTTP on 127.0.0.1 for browser tests: the real skarvo-server when it has been
// built, otherwise a minimal static server of page/ (same path rule: query ignored, index fallback).
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort } from './ports.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.SKARVO_SOURCE_DIR || path.resolve(here, '../../..');
export const buildDir = process.env.SKARVO_BUILD_DIR || path.join(sourceDir, 'build');

export function serverBinary() {
  return path.join(buildDir, 'bin', 'skarvo-server');
}

async function waitForHttp(url, child, output, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) {
      throw new Error(`skarvo-server exited with ${child.exitCode} before serving:\n${output()}`);
    }
    try {
      const res = await fetch(url);
      await res.arrayBuffer();
      if (res.ok) return;
      lastError = new Error(`HTTP ${res.status}`);
    } catch (err) {
      lastError = err;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`skarvo-server did not serve ${url} in time (${lastError?.message}):\n${output()}`);
}

async function startRealServer() {
  const port = await freePort();
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'skarvo-page-data-'));
  const child = spawn(serverBinary(), ['--host', '127.0.0.1', '--port', String(port), '--data-dir', dataDir], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  const keep = (chunk) => {
    log = (log + chunk).slice(-8000);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const origin = `http://127.0.0.1:${port}`;
  const close = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
    await rm(dataDir, { recursive: true, force: true });
  };
  try {
    await waitForHttp(`${origin}/index.html`, child, () => log);
  } catch (err) {
    await close();
    throw err;
  }
  return { kind: 'skarvo-server', origin, port, close, log: () => log };
}

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

async function isFile(p) {
  try {
    return (await stat(p)).isFile();
  } catch {
    return false;
  }
}

async function startStaticServer() {
  const root = path.join(sourceDir, 'page');
  const server = http.createServer(async (req, res) => {
    try {
      let rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/\/$/, '').replace(/^\/+/, '');
      if (rel === '') rel = 'index.html';
      const candidates = [rel, `${rel}.html`, `${rel}/index.html`, 'index.html'].map((c) => path.join(root, c));
      let file = null;
      for (const c of candidates) {
        if (c.startsWith(root + path.sep) && (await isFile(c))) {
          file = c;
          break;
        }
      }
      if (!file) {
        res.writeHead(404).end();
        return;
      }
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': MIME[path.extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(body);
    } catch (err) {
      res.writeHead(500).end(String(err));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const close = () =>
    new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    });
  return { kind: 'static', origin: `http://127.0.0.1:${port}`, port, close, log: () => '' };
}

export async function startPageServer() {
  if (existsSync(serverBinary())) return startRealServer();
  return startStaticServer();
}
