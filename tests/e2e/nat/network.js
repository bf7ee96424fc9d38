// Builds two private networks, each behind its own masquerading router (symmetric NAT with a
// firewall), and a "public" network between the routers that does not forward: the two sides reach
// the public hosts and nothing else.
// Every namespace gets a unique name and is removed again, also when the test fails.
//
//   lan-a (198.51.100.2) ─ nat-a (198.51.100.1 | 203.0.113.2) ─┐
//                                                              pub (203.0.113.1, 203.0.113.5)
//   lan-b (192.0.2.2)    ─ nat-b (192.0.2.1    | 203.0.113.6) ─┘
//
// Only documentation address ranges are used, and only inside these namespaces.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export const PUBLIC_ADDRESS = '203.0.113.1';

function run(...args) {
  try {
    return execFileSync(args[0], args.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  } catch (err) {
    throw new Error(`${args.join(' ')} failed: ${err.stderr?.toString().trim() || err.message}`);
  }
}

// Null when this machine lets us make namespaces; otherwise the reason it refuses.
export function namespacesRefused() {
  const probe = `${PREFIX}${process.pid}-probe`;
  try {
    run('ip', 'netns', 'add', probe);
  } catch (err) {
    return err.message;
  }
  try {
    run('ip', 'netns', 'del', probe);
  } catch {
    /* nothing was made */
  }
  return null;
}

const PREFIX = 'skarvo-nat-';

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

// Namespaces of a run that was killed before it could clean up.
function removeStale() {
  for (const line of run('ip', 'netns', 'list').split('\n')) {
    const name = line.split(' ')[0];
    const m = name.startsWith(PREFIX) ? /^(\d+)-/.exec(name.slice(PREFIX.length)) : null;
    if (m && !alive(Number(m[1]))) {
      try {
        run('ip', 'netns', 'del', name);
      } catch {
        /* already gone */
      }
    }
  }
}

export function createNetwork() {
  removeStale();
  const prefix = `${PREFIX}${process.pid}-${Date.now().toString(36).slice(-4)}`;
  const names = { pub: `${prefix}-pub`, natA: `${prefix}-nata`, natB: `${prefix}-natb`, lanA: `${prefix}-lana`, lanB: `${prefix}-lanb` };
  const created = [];
  const ns = (name, ...cmd) => run('ip', 'netns', 'exec', name, ...cmd);

  const remove = () => {
    for (const name of created.splice(0).reverse()) {
      try {
        run('ip', 'netns', 'del', name);
      } catch (err) {
        console.error(`could not remove namespace ${name}: ${err.message}`);
      }
    }
  };
  // A crash of the test process must not leave namespaces behind either.
  process.once('exit', remove);

  try {
    for (const name of Object.values(names)) {
      run('ip', 'netns', 'add', name);
      created.push(name);
      ns(name, 'ip', 'link', 'set', 'lo', 'up');
    }
    // Links are made inside the namespaces, so no name ever appears on the machine itself.
    const link = (from, fromIf, to, toIf) => run('ip', '-n', from, 'link', 'add', fromIf, 'type', 'veth', 'peer', 'name', toIf, 'netns', to);
    link(names.pub, 'to-a', names.natA, 'wan');
    link(names.pub, 'to-b', names.natB, 'wan');
    link(names.natA, 'lan', names.lanA, 'eth0');
    link(names.natB, 'lan', names.lanB, 'eth0');

    const address = (name, dev, cidr) => {
      ns(name, 'ip', 'addr', 'add', cidr, 'dev', dev);
      ns(name, 'ip', 'link', 'set', dev, 'up');
    };
    address(names.pub, 'to-a', '203.0.113.1/30');
    address(names.pub, 'to-b', '203.0.113.5/30');
    ns(names.pub, 'sysctl', '-qw', 'net.ipv4.ip_forward=0');

    for (const [nat, lan, wan, gateway, lanNet, hostAddr] of [
      [names.natA, names.lanA, '203.0.113.2/30', '203.0.113.1', '198.51.100.1/24', '198.51.100.2/24'],
      [names.natB, names.lanB, '203.0.113.6/30', '203.0.113.5', '192.0.2.1/24', '192.0.2.2/24'],
    ]) {
      address(nat, 'wan', wan);
      address(nat, 'lan', lanNet);
      ns(nat, 'ip', 'route', 'add', 'default', 'via', gateway);
      ns(nat, 'sysctl', '-qw', 'net.ipv4.ip_forward=1');
      // A fresh outside port for every new destination (a symmetric NAT): the address the STUN
      // server saw is useless to the other side, so no hole can be punched and only a relay helps.
      ns(nat, 'iptables', '-t', 'nat', '-A', 'POSTROUTING', '-o', 'wan', '-j', 'MASQUERADE', '--random-fully');
      // A home router's firewall: what arrives unasked on the outside is dropped without a word,
      // not answered with an ICMP error.
      for (const chain of ['INPUT', 'FORWARD']) {
        ns(nat, 'iptables', '-A', chain, '-i', 'wan', '-m', 'conntrack', '--ctstate', 'ESTABLISHED,RELATED', '-j', 'ACCEPT');
        ns(nat, 'iptables', '-A', chain, '-i', 'wan', '-j', 'DROP');
      }
      address(lan, 'eth0', hostAddr);
      ns(lan, 'ip', 'route', 'add', 'default', 'via', lanNet.split('/')[0]);
    }
  } catch (err) {
    remove();
    throw err;
  }

  return {
    names,
    remove,
    // Starts `command` inside namespace `name`; `ip netns exec` execs it, so the PID is its own.
    spawnIn(name, command, args, options = {}) {
      return spawn('ip', ['netns', 'exec', name, command, ...args], { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    },
    exec(name, ...cmd) {
      return ns(name, ...cmd);
    },
    // A launcher for Playwright that runs Chromium inside namespace `name`, without a display.
    chromiumLauncher(name, dir) {
      const file = path.join(dir, `chromium-${name}.sh`);
      writeFileSync(file, `#!/bin/sh\nexec ip netns exec ${name} env -u DISPLAY ${process.env.SKARVO_CHROMIUM || '/usr/bin/chromium'} "$@"\n`);
      chmodSync(file, 0o755);
      return file;
    },
  };
}
