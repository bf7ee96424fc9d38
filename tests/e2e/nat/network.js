// Builds two private networks, each behind its own masquerading router (symmetric NAT with a
// firewall), and a "public" network between the routers that does not forward: the two sides reach
// the public hosts and nothing else.
// The namespaces are removed again, also when the test fails (support/namespaces.js).
//
//   lan-a (198.51.100.2) ─ nat-a (198.51.100.1 | 203.0.113.2) ─┐
//                                                              pub (203.0.113.1, 203.0.113.5)
//   lan-b (192.0.2.2)    ─ nat-b (192.0.2.1    | 203.0.113.6) ─┘
//
// Only documentation address ranges are used, and only inside these namespaces.
import path from 'node:path';
import { namespaceSet, namespacesRefused as refusedFor } from '../support/namespaces.js';

export const PUBLIC_ADDRESS = '203.0.113.1';

const PREFIX = 'skarvo-nat-';

// Null when this machine lets us make namespaces; otherwise the reason it refuses.
export const namespacesRefused = () => refusedFor(PREFIX);

export function createNetwork() {
  const set = namespaceSet(PREFIX);
  const ns = set.exec;
  let names;
  try {
    names = { pub: set.add('pub'), natA: set.add('nata'), natB: set.add('natb'), lanA: set.add('lana'), lanB: set.add('lanb') };
    set.link(names.pub, 'to-a', names.natA, 'wan');
    set.link(names.pub, 'to-b', names.natB, 'wan');
    set.link(names.natA, 'lan', names.lanA, 'eth0');
    set.link(names.natB, 'lan', names.lanB, 'eth0');

    set.address(names.pub, 'to-a', '203.0.113.1/30');
    set.address(names.pub, 'to-b', '203.0.113.5/30');
    ns(names.pub, 'sysctl', '-qw', 'net.ipv4.ip_forward=0');

    for (const [nat, lan, wan, gateway, lanNet, hostAddr] of [
      [names.natA, names.lanA, '203.0.113.2/30', '203.0.113.1', '198.51.100.1/24', '198.51.100.2/24'],
      [names.natB, names.lanB, '203.0.113.6/30', '203.0.113.5', '192.0.2.1/24', '192.0.2.2/24'],
    ]) {
      set.address(nat, 'wan', wan);
      set.address(nat, 'lan', lanNet);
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
      set.address(lan, 'eth0', hostAddr);
      ns(lan, 'ip', 'route', 'add', 'default', 'via', lanNet.split('/')[0]);
    }
  } catch (err) {
    set.remove();
    throw err;
  }

  return {
    names,
    remove: set.remove,
    spawnIn: (name, command, args, options = {}) => set.spawn(name, command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options }),
    exec: set.exec,
    // A launcher for Playwright that runs Chromium inside namespace `name`, without a display.
    chromiumLauncher(name, dir) {
      const chromium = process.env.SKARVO_CHROMIUM || '/usr/bin/chromium';
      return set.wrapper(name, path.join(dir, `chromium-${name}.sh`), ['env', '-u', 'DISPLAY', chromium]);
    },
  };
}
