// Starts the real skarvo-server for the end-to-end suites and benchmarks: on 127.0.0.1, on a port
// the kernel picks, with its own data directory and a loopback STUN server to hand to clients.
// Its output is kept and shown when it fails to start or dies while a test still uses it.
//
//   const server = await startServer({ t });              // closed when test t ends
//   const other = await startServer({ args: ['--heartbeat-timeout', '1'], env: {...} });
//   server.origin, server.wsUrl, server.port, server.dataDir, server.log()
//   await server.restart();   // same port, data and flags
//   await server.kill();      // SIGKILL, data kept (crash tests)
//   await other.close();      // ends it and removes the data directory it made
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { binDir } from './paths.js';
import { loopbackStun } from './stun.js';

export const serverBinary = path.join(binDir, 'skarvo-server');

const LOG_TAIL = 64 * 1024;
const START_TIMEOUT_MS = 20000;
const STOP_GRACE_MS = 5000;

// Servers a test forgot to close still end with the test process.
const live = new Set();
process.once('exit', () => {
  for (const child of live) child.kill('SIGKILL');
});

// Options: t (a node:test context; the server is closed after it), args (extra flags), env
// (extra variables), dataDir (kept by the caller; otherwise a fresh one is made and removed on
// close). `--host`, `--port`, `--data-dir`, `--stun` and `--registrations-per-hour` in args replace
// the defaults.
// withoutStun leaves the server with no STUN setting at all, as an unconfigured one runs. wrap is a
// command prefix that must exec the server, e.g. ['ip', 'netns', 'exec', 'ns-server']. binary
// replaces this build's skarvo-server (a benchmark comparing builds).
export async function startServer({ t, args = [], env = {}, dataDir, withoutStun = false, wrap = [], binary = serverBinary } = {}) {
  if (!existsSync(binary)) {
    throw new Error(`${binary} is missing: build skarvo-server before the end-to-end tests`);
  }
  const has = (flag) => args.includes(flag);
  const ownDataDir = !dataDir && !has('--data-dir') ? mkdtempSync(path.join(os.tmpdir(), 'skarvo-server-')) : null;
  const fixed = [
    ...(has('--host') ? [] : ['--host', '127.0.0.1']),
    ...(dataDir ?? ownDataDir ? ['--data-dir', dataDir ?? ownDataDir] : []),
    ...(withoutStun || has('--stun') || env.SKARVO_STUN ? [] : ['--stun', await loopbackStun()]),
    // Every suite registers its accounts from 127.0.0.1.
    ...(has('--registrations-per-hour') || env.SKARVO_REGISTRATIONS_PER_HOUR ? [] : ['--registrations-per-hour', '100000']),
  ];

  const server = {
    port: 0,
    origin: '',
    wsUrl: '',
    dataDir: dataDir ?? ownDataDir,
    child: null,
    log: () => output,
    stop: () => end(server.child, 'SIGTERM'),
    kill: (signal = 'SIGKILL') => end(server.child, signal),
    async restart() {
      await end(server.child, 'SIGTERM');
      await launch(server.port);
    },
    async close() {
      await end(server.child, 'SIGTERM');
      if (ownDataDir) rmSync(ownDataDir, { recursive: true, force: true });
    },
  };

  let output = '';
  const launch = async (port) => {
    const portArgs = has('--port') ? [] : ['--port', String(port)];
    const [program, ...programArgs] = [...wrap, binary, ...fixed, ...portArgs, ...args];
    const child = spawn(program, programArgs, {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    server.child = child;
    live.add(child);
    child.expectedExit = false;
    const keep = (chunk) => {
      output = (output + chunk).slice(-LOG_TAIL);
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    child.exited = new Promise((resolve) => {
      child.once('exit', (code, signal) => {
        live.delete(child);
        if (!child.expectedExit && child.listening && code !== 0) {
          console.error(`skarvo-server on port ${server.port} exited on its own (${signal ?? code}); its output:\n${output}`);
        }
        resolve({ code, signal });
      });
    });
    const address = await listeningAddress(child, () => output);
    child.listening = true;
    server.port = Number(/:(\d+)$/.exec(address.authority)[1]);
    server.origin = `${address.scheme}://${address.authority}`;
    server.wsUrl = `${address.scheme === 'https' ? 'wss' : 'ws'}://${address.authority}/ws`;
  };

  try {
    await launch(0);
  } catch (err) {
    await server.close();
    throw err;
  }
  t?.after(() => server.close());
  return server;
}

// The server logs "listening on <scheme>://<authority>" once its socket accepts connections.
// Only this child's own output counts: after a restart the kept log still holds the old line.
function listeningAddress(child, output) {
  return new Promise((resolve, reject) => {
    const pattern = /listening on (https?):\/\/(\S+?:\d+)/;
    let own = '';
    const check = (chunk) => {
      own += chunk;
      const m = pattern.exec(own);
      if (!m) return;
      done();
      resolve({ scheme: m[1], authority: m[2] });
    };
    const onExit = (code, signal) => {
      done();
      reject(new Error(`skarvo-server exited (${signal ?? code}) before listening; its output:\n${output()}`));
    };
    const onError = (err) => {
      done();
      reject(new Error(`skarvo-server could not be started: ${err.message}`, { cause: err }));
    };
    const timer = setTimeout(() => {
      done();
      reject(new Error(`skarvo-server did not report listening within ${START_TIMEOUT_MS} ms; its output:\n${output()}`));
    }, START_TIMEOUT_MS);
    const done = () => {
      clearTimeout(timer);
      child.stdout.off('data', check);
      child.stderr.off('data', check);
      child.off('close', onExit);
      child.off('error', onError);
    };
    child.stdout.on('data', check);
    child.stderr.on('data', check);
    child.once('close', onExit);
    child.once('error', onError);
  });
}

// Ends the server with `signal` (SIGKILL after a grace period) and waits for it. A server that
// fails its own shutdown is a fault of the server, so that is an error here.
async function end(child, signal) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.expectedExit = true;
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), STOP_GRACE_MS);
  const { code } = await child.exited;
  clearTimeout(timer);
  if (signal === 'SIGTERM' && code !== 0 && code !== null) {
    throw new Error(`skarvo-server exited with ${code} on SIGTERM`);
  }
}
