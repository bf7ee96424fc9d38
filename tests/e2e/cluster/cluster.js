// A throw-away cluster on loopback: redis-server, a PostgreSQL cluster and any number of
// skarvo-server nodes sharing them. Every process is ended by its PID.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startServer } from '../support/server.js';
import { freePort } from '../support/ports.js';

const run = promisify(execFile);
const sourceDir = process.env.SKARVO_SOURCE_DIR ?? path.resolve('.');
const pgScript = path.join(sourceDir, 'tests', 'support', 'postgres-cluster.sh');

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve()
    : new Promise((resolve) => child.once('exit', resolve));
}

async function waitForLine(child, pattern, what, timeoutMs = 15000) {
  let log = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start in time:\n${log}`)), timeoutMs);
    const onData = (chunk) => {
      log += chunk;
      const m = pattern.exec(log);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} exited with ${code}:\n${log}`));
    });
  });
}

export async function startRedis(port) {
  const usePort = port ?? (await freePort());
  const child = spawn(
    'redis-server',
    ['--port', String(usePort), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no'],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  // Ended with this process even when a test run breaks off.
  const endWithUs = () => child.kill('SIGKILL');
  process.once('exit', endWithUs);
  await waitForLine(child, /Ready to accept connections/, 'redis-server');
  return {
    port: usePort,
    url: `redis://127.0.0.1:${usePort}`,
    async kill9() {
      process.off('exit', endWithUs);
      child.kill('SIGKILL');
      await exited(child);
    },
  };
}

export async function startPostgres() {
  const dir = path.join(tmpdir(), `skarvo-pg-${randomBytes(6).toString('hex')}`);
  const port = await freePort();
  const endWithUs = () => {
    try {
      execFileSync(pgScript, ['stop', dir]);
    } catch {
      // Already stopped.
    }
  };
  process.once('exit', endWithUs);
  await run(pgScript, ['start', dir, String(port)]);
  return {
    url: `postgresql://skarvo@127.0.0.1:${port}/skarvo`,
    stop: () => run(pgScript, ['stop', dir]),
    restart: () => run(pgScript, ['restart', dir, String(port)]),
    async remove() {
      process.off('exit', endWithUs);
      await run(pgScript, ['stop', dir]).catch(() => {});
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Nodes of one cluster share the sealing key of stored device passwords.
export const accountsKey = randomBytes(32).toString('base64');

// Without `postgres` a node keeps its accounts in its own SQLite file. `args`: extra flags.
export async function startNode({ redis, postgres, name, args = [] }) {
  const server = await startServer({
    args: [
      '--redis-url', redis.url,
      ...(postgres ? ['--database-url', postgres.url] : []),
      '--accounts-key', accountsKey, '--threads', '1', ...args,
    ],
  });
  return {
    name,
    port: server.port,
    url: server.origin,
    wsUrl: server.wsUrl,
    log: server.log,
    async kill9() {
      await server.kill('SIGKILL');
      await server.close();
    },
    stop: () => server.close(),
  };
}
