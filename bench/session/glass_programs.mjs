// The two X programs of the glass-to-glass benchmark, built and run: glass_source draws content and
// frame codes on the host's screen, glass_watch reads the codes off the operator's screen.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { artifactsDir } from '../../tests/e2e/support/paths.js';
import { waitFor } from '../../tests/e2e/session/lib/processes.js';

export function compileGlassPrograms() {
  mkdirSync(artifactsDir, { recursive: true });
  const out = {};
  for (const name of ['glass_source', 'glass_watch']) {
    out[name] = path.join(artifactsDir, name);
    execFileSync('cc', ['-O2', '-Wall', '-Wextra', '-o', out[name], path.join(import.meta.dirname, `${name}.c`), '-lXi', '-lXext', '-lX11', '-lm']);
  }
  return out;
}

function run(binary, args, display, cpus) {
  const child = spawn('taskset', ['-c', cpus, binary, ...args], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  child.failure = () => (child.exitCode !== null && child.exitCode !== 0 ? `${path.basename(binary)} exited ${child.exitCode}: ${stderr.trim()}` : null);
  return child;
}

// Content of `kind` on the host's screen: resolves once it says where its code is.
// drawn: { code, t, x, y } in the order drawn (t: wall clock ms).
export async function startSource(binary, display, cpus, kind, extra = []) {
  const child = run(binary, [kind, ...extra], display, cpus);
  const source = { child, drawn: [], code: null, done: false };
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const [word, ...rest] = line.split(' ');
    if (word === 'code') {
      const [x, y, cell] = rest.map(Number);
      source.code = { x, y, cell };
    } else if (word === 'drawn') {
      const [code, t, x, y] = rest.map(Number);
      source.drawn.push({ code, t, x, y });
    } else if (word === 'done') {
      source.done = true;
    }
  });
  await waitFor(() => source.code ?? (child.failure() && Promise.reject(new Error(child.failure()))), { what: `${kind} content on the host`, timeout: 10000 });
  return source;
}

// Reads codes where `mapping` ({ x0, y0, scale }: host pixel -> this screen) puts `code`.
// seen: { code, t }; resolves once the reader found the code (it prints where).
export async function startWatch(binary, display, cpus, mapping, code) {
  const args = [mapping.x0, mapping.y0, mapping.scale, code.x, code.y, code.cell].map(String);
  const child = run(binary, args, display, cpus);
  const watch = { child, seen: [], polls: 0, unreadable: 0, calibrated: null };
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const [word, ...rest] = line.split(' ');
    if (word === 'seen') {
      const [c, t] = rest.map(Number);
      watch.seen.push({ code: c, t });
    } else if (word === 'polls') {
      watch.polls = Number(rest[0]);
      watch.unreadable = Number(rest[2]);
    } else if (word === 'debug') {
      console.error(line);
    } else if (word === 'calibrated') {
      const [dx, dy, margin] = rest.map(Number);
      watch.calibrated = { dx, dy, margin };
    }
  });
  await waitFor(() => watch.calibrated ?? (child.failure() && Promise.reject(new Error(child.failure()))), { what: 'the frame code on the operator screen', timeout: 35000, interval: 20 });
  return watch;
}
