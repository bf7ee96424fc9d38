// CPU time of a process and all its descendants, read from /proc (Linux), for figures such as
// "cores used over 30 s". Reaped children count through their parent's cutime/cstime.
import { readFileSync, readdirSync } from 'node:fs';

const TICKS_PER_SECOND = 100;

function readStat(path) {
  try {
    const text = readFileSync(path, 'utf8');
    const close = text.lastIndexOf(')');
    const fields = text.slice(close + 2).split(' ');
    return {
      comm: text.slice(text.indexOf('(') + 1, close),
      ppid: Number(fields[1]),
      own: (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND,
      reaped: (Number(fields[13]) + Number(fields[14])) / TICKS_PER_SECOND,
    };
  } catch {
    return null;  // the process ended meanwhile
  }
}

export function processTree(rootPid) {
  const byParent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readStat(`/proc/${name}/stat`);
    if (!stat) continue;
    if (!byParent.has(stat.ppid)) byParent.set(stat.ppid, []);
    byParent.get(stat.ppid).push(Number(name));
  }
  const pids = [rootPid];
  for (let i = 0; i < pids.length; i++) pids.push(...(byParent.get(pids[i]) ?? []));
  return pids;
}

// Seconds of CPU used so far by the tree, per process id.
export function treeCpu(rootPid) {
  const perPid = new Map();
  for (const pid of processTree(rootPid)) {
    const stat = readStat(`/proc/${pid}/stat`);
    if (stat) perPid.set(pid, stat.own + stat.reaped);
  }
  return perPid;
}

// Seconds of CPU per thread ("pid/comm"), for naming what is busy.
export function threadCpu(rootPid) {
  const perThread = new Map();
  for (const pid of processTree(rootPid)) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    const processName = readStat(`/proc/${pid}/stat`)?.comm ?? '?';
    for (const tid of tids) {
      const stat = readStat(`/proc/${pid}/task/${tid}/stat`);
      if (stat) perThread.set(`${pid}/${tid}`, { name: `${processName}:${stat.comm}`, cpu: stat.own });
    }
  }
  return perThread;
}

// Runs `during` (a promise-returning function) and reports the CPU the trees used meanwhile, in
// cores (CPU seconds per wall second), plus the busiest threads of each tree.
export async function measureCpu(rootPids, during) {
  const before = rootPids.map((pid) => treeCpu(pid));
  const threadsBefore = rootPids.map((pid) => threadCpu(pid));
  const t0 = performance.now();
  const result = await during();
  const seconds = (performance.now() - t0) / 1000;
  const cores = rootPids.map((pid, i) => {
    let used = 0;
    for (const [child, cpu] of treeCpu(pid)) used += cpu - (before[i].get(child) ?? 0);
    return used / seconds;
  });
  const busiest = rootPids.map((pid, i) => {
    const threads = [];
    for (const [key, t] of threadCpu(pid)) {
      const share = (t.cpu - (threadsBefore[i].get(key)?.cpu ?? 0)) / seconds;
      if (share >= 0.02) threads.push({ name: t.name, cores: share });
    }
    threads.sort((a, b) => b.cores - a.cores);
    return threads.slice(0, 6);
  });
  return { seconds, cores, threads: busiest[0], treeThreads: busiest, result };
}
