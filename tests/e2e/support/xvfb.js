// Starts a private Xvfb server on a display number it picks itself (-displayfd), with -noreset so
// it survives its last client leaving, and stops it by its PID.
//
//   const x = await startXvfb();            // { display: ':7', pid, stop() }
//   ... env: { DISPLAY: x.display } ...
//   await x.stop();
import { spawn } from 'node:child_process';
import { once } from 'node:events';

// `args` are further Xvfb options (for example '-r' to switch keyboard auto-repeat off).
export async function startXvfb({ width = 1920, height = 1080, depth = 24, timeoutMs = 15000, args = [] } = {}) {
  const child = spawn(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', `${width}x${height}x${depth}`, '-nolisten', 'tcp', '-noreset', ...args],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
  );
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });

  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error(`Xvfb gave no display number within ${timeoutMs} ms`)), timeoutMs);
    function fail(error) {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new Error(`${error.message}\n${stderr}`));
    }
    child.once('error', fail);
    child.once('exit', (code, signal) => fail(new Error(`Xvfb exited (${code ?? signal}) before it was ready`)));
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        child.removeAllListeners('error');
        resolve(text.trim());
      }
    });
  });

  const display = `:${number}`;
  return {
    display,
    pid: child.pid,
    width,
    height,
    stop: () => stopChild(child),
  };
}

// Ends a child process we started: SIGTERM, then SIGKILL when it lingers. Resolves once it exited.
export async function stopChild(child, { graceMs = 5000 } = {}) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, 'exit');
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
  await exited;
  clearTimeout(timer);
}
