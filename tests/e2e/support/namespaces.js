// Builds Linux network namespaces for the suites that need networks of their own. A namespace's
// name is `<prefix><pid>-<n>-<part>`: parallel runs never meet, and namespaces a killed run left
// are removed by the next builder of the same prefix. Links are veth pairs made inside the
// namespaces, so no name ever appears on the machine itself.
//
//   const set = namespaceSet('skarvo-nat-');
//   const a = set.add('a'), b = set.add('b');
//   set.link(a, 'eth0', b, 'eth0');
//   set.address(a, 'eth0', '10.0.0.1/24');
//   set.spawn(a, program, args); set.exec(a, 'ping', '-c1', '10.0.0.2');
//   set.remove();                       // ends what runs inside, removes the namespaces
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, writeFileSync } from 'node:fs';

// Runs a command to its end; its output, or an error with the command and what it said.
export function runSync(...command) {
  try {
    return execFileSync(command[0], command.slice(1), { stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8' });
  } catch (err) {
    throw new Error(`${command.join(' ')} failed: ${err.stderr?.toString().trim() || err.message}`);
  }
}

// Null when this machine lets us make a namespace and `check(name)` passes inside one; otherwise
// the reason, for the tests to skip with.
export function namespacesRefused(prefix, check = () => {}) {
  const probe = `${prefix}${process.pid}-probe`;
  try {
    runSync('ip', 'netns', 'add', probe);
  } catch (err) {
    return `this machine refuses network namespaces (${err.message})`;
  }
  try {
    check(probe);
    return null;
  } catch (err) {
    return err.message;
  } finally {
    removeNamespace(probe);
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

function namespaceNames() {
  try {
    return runSync('ip', 'netns', 'list')
      .split('\n')
      .map((line) => line.split(' ')[0])
      .filter(Boolean);
  } catch {
    return [];
  }
}

// Ends every process inside the namespace (all were started by a test) and removes it.
function removeNamespace(name) {
  let pids = [];
  try {
    pids = runSync('ip', 'netns', 'pids', name).split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return; // already gone
  }
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  try {
    runSync('ip', 'netns', 'del', name);
  } catch (err) {
    if (namespaceNames().includes(name)) console.error(`could not remove namespace ${name}: ${err.message}`);
  }
}

function removeStale(prefix) {
  for (const name of namespaceNames()) {
    const m = name.startsWith(prefix) ? /^(\d+)-/.exec(name.slice(prefix.length)) : null;
    if (m && !alive(Number(m[1]))) removeNamespace(name);
  }
}

function shellQuoted(word) {
  return `'${String(word).replaceAll("'", `'\\''`)}'`;
}

let counter = 0;
const live = new Set();
// A crash of the test process must not leave namespaces behind either.
process.once('exit', () => {
  for (const set of live) set.remove();
});

export function namespaceSet(prefix) {
  removeStale(prefix);
  const id = `${prefix}${process.pid}-${++counter}`;
  const created = [];
  const set = {
    id,
    // Makes the namespace `<id>-<part>` with its loopback up; gives its name.
    add(part) {
      const name = `${id}-${part}`;
      runSync('ip', 'netns', 'add', name);
      created.push(name);
      runSync('ip', '-n', name, 'link', 'set', 'lo', 'up');
      return name;
    },
    // `ip -n <name> ...`
    ip: (name, ...args) => runSync('ip', '-n', name, ...args),
    link(from, fromDevice, to, toDevice) {
      set.ip(from, 'link', 'add', fromDevice, 'type', 'veth', 'peer', 'name', toDevice, 'netns', to);
    },
    address(name, device, cidr) {
      set.ip(name, 'addr', 'add', cidr, 'dev', device);
      set.ip(name, 'link', 'set', device, 'up');
    },
    exec: (name, ...command) => runSync('ip', 'netns', 'exec', name, ...command),
    // `ip netns exec` execs the program in place, so the child's PID is the program's own.
    spawn: (name, command, args = [], options = {}) => spawn('ip', ['netns', 'exec', name, command, ...args], options),
    // An executable at `file` that runs `command` inside the namespace with the arguments it gets
    // (for launchers that take a program path, such as Playwright's executablePath).
    wrapper(name, file, command) {
      const words = ['ip', 'netns', 'exec', name, ...command].map(shellQuoted).join(' ');
      writeFileSync(file, `#!/bin/sh\nexec ${words} "$@"\n`);
      chmodSync(file, 0o755);
      return file;
    },
    remove() {
      live.delete(set);
      for (const name of created.splice(0).reverse()) removeNamespace(name);
    },
  };
  live.add(set);
  return set;
}
