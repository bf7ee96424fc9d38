// Runs a program as if the machine had only the cores it is pinned to. taskset alone keeps the
// program on those cores, but Chromium and WebRTC still size their threads by the cores online
// (sysconf reads /sys/devices/system/cpu/online): on a 15-core machine the host's VP8 encoder
// started 8 threads on its one core and sent 0.9 FPS at 1.1 s of CPU per frame, which no real
// one-core machine would see. So the program gets a private mount namespace in which that file
// lists its own cores. That needs root (unshare -m); elsewhere, or with TASKSET_ONLY=1 (to compare),
// it is taskset alone, and says so.
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const ONLINE = '/sys/devices/system/cpu/online';

function canConfine() {
  if (process.env.TASKSET_ONLY === '1' || process.getuid?.() !== 0) return false;
  try {
    execFileSync('unshare', ['-m', 'true'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

const confinable = canConfine();

// How a program is confined to `cpus` (a taskset list such as "0" or "2-3").
export function machineOf(cpus) {
  return confinable
    ? `CPU ${cpus}, all it sees online`
    : `CPU ${cpus} (taskset only: it still sees all ${os.cpus().length} cores online)`;
}

// The argv that runs `argv` on `cpus` only, seeing only those cores online.
export function onCores(cpus, argv, scratchDir = os.tmpdir()) {
  if (!/^[0-9,-]+$/.test(cpus)) throw new Error(`not a CPU list: ${cpus}`);
  if (!confinable) return ['taskset', '-c', cpus, ...argv];
  mkdirSync(scratchDir, { recursive: true });
  const online = path.join(scratchDir, `cpu-online-${cpus}`);
  if (online.includes("'")) throw new Error(`a quote in the scratch path: ${online}`);
  writeFileSync(online, `${cpus}\n`);
  // The bind mount lives only in the new namespace; "$0" "$@" keep argv as it was given, and each
  // step execs, so the process id stays the program's.
  const script = `mount --bind '${online}' ${ONLINE} && exec taskset -c ${cpus} "$0" "$@"`;
  return ['unshare', '-m', '--propagation', 'private', 'sh', '-c', script, ...argv];
}

// A shell script that execs `program` that way, for launchers that take one executable path.
export function onCoresScript(cpus, program, scriptPath) {
  const quote = (s) => `'${String(s).replaceAll("'", "'\\''")}'`;
  writeFileSync(scriptPath, `#!/bin/sh\nexec ${onCores(cpus, [program], path.dirname(scriptPath)).map(quote).join(' ')} "$@"\n`);
  chmodSync(scriptPath, 0o755);
  return scriptPath;
}
