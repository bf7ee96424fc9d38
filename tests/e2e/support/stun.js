// A STUN server on loopback (coturn, STUN only) for the servers under test to hand out, so no
// browser or app in a test sends a binding request off this machine. One per test process,
// started on first use and ended when the process exits.
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import { randomBytes } from 'node:crypto';
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const TURNSERVER = process.env.SKARVO_TURNSERVER || '/usr/bin/turnserver';
const MAGIC_COOKIE = 0x2112a442;

let running = null;

// Resolves to the `stun:` URL of the loopback STUN server.
export function loopbackStun() {
  running ??= startWithRetries();
  return running;
}

async function startWithRetries() {
  let lastError;
  // The port is picked before coturn binds it, so another process may take it in between.
  for (let attempt = 0; attempt < 3; attempt += 1) {
    try {
      return await start(await freeUdpPort());
    } catch (err) {
      lastError = err;
    }
  }
  running = null;
  throw lastError;
}

async function start(port) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'skarvo-stun-'));
  const logPath = path.join(dir, 'turnserver.log');
  const logFd = openSync(logPath, 'w');
  const child = spawn(
    TURNSERVER,
    [
      '-c', '/dev/null', '--stun-only', '--no-tcp', '--no-tls', '--no-dtls', '--no-cli',
      '--listening-ip', '127.0.0.1', '--listening-port', String(port),
      '--pidfile', path.join(dir, 'turnserver.pid'), '--userdb', path.join(dir, 'turndb'),
      '--log-file', 'stdout', '--simple-log',
    ],
    { stdio: ['ignore', logFd, logFd] },
  );
  closeSync(logFd);
  // The test process must be able to end while coturn still runs; the exit hook ends it.
  child.unref();
  const spawnError = new Promise((_, reject) => child.once('error', reject));
  const cleanUp = () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  };
  process.once('exit', cleanUp);
  try {
    await Promise.race([answersBinding(port, child), spawnError]);
  } catch (err) {
    const log = readLog(logPath);
    process.removeListener('exit', cleanUp);
    cleanUp();
    throw new Error(`loopback STUN server (${TURNSERVER}) on port ${port}: ${err.message}\n${log}`, { cause: err });
  }
  return `stun:127.0.0.1:${port}`;
}

function readLog(file) {
  try {
    return readFileSync(file, 'utf8').slice(-4000);
  } catch {
    return '(no output)';
  }
}

function freeUdpPort() {
  return new Promise((resolve, reject) => {
    const socket = dgram.createSocket('udp4');
    socket.once('error', reject);
    socket.bind(0, '127.0.0.1', () => {
      const { port } = socket.address();
      socket.close(() => resolve(port));
    });
  });
}

// Sends binding requests until one is answered: then the server is ready.
function answersBinding(port, child, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const socket = dgram.createSocket('udp4');
    const request = Buffer.alloc(20);
    request.writeUInt16BE(0x0001, 0);
    request.writeUInt32BE(MAGIC_COOKIE, 4);
    randomBytes(12).copy(request, 8);
    const finish = (err) => {
      clearInterval(resend);
      clearTimeout(deadline);
      socket.close();
      if (err) reject(err);
      else resolve();
    };
    socket.on('message', (msg) => {
      if (msg.length >= 20 && msg.readUInt16BE(0) === 0x0101 && msg.subarray(8, 20).equals(request.subarray(8, 20))) finish();
    });
    // ICMP "port unreachable" before coturn binds surfaces here; keep trying.
    socket.on('error', () => {});
    const send = () => {
      if (child.exitCode !== null || child.signalCode !== null) {
        finish(new Error(`exited with ${child.exitCode ?? child.signalCode} before answering`));
        return;
      }
      socket.send(request, port, '127.0.0.1');
    };
    const resend = setInterval(send, 100);
    const deadline = setTimeout(() => finish(new Error(`no binding response within ${timeoutMs} ms`)), timeoutMs);
    send();
  });
}
