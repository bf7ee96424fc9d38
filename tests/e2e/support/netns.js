// A small routed network of Linux network namespaces for tests: one router namespace and one
// namespace per endpoint, each endpoint joined to the router by a veth pair. The router can make
// any endpoint's link lossy (nftables), slow (tbf), late and jittery (a user-space TUN forwarder,
// link_shaper.c, since these kernels have no netem), or cut it altogether.
//
//   const net = await createNetwork(['operator', 'host', 'server']);
//   net.address('server')                          // '10.98.3.2'
//   const child = net.spawn('server', binary, args, options);
//   await net.impair('operator', { lossPercent: 5, delayMs: 50, jitterMs: 10 });
//   await net.cut('operator'); await net.restore('operator');
//   await net.close();                              // ends what runs inside, removes the namespaces
//
// Addresses exist only inside these namespaces: link k is 10.98.k.0/24, the router is .1 and the
// endpoint .2. Nothing is added to the machine's own namespace; the namespaces come from
// namespaces.js, which keeps parallel runs apart and clears what a run that died left.
import { execFile, execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { mkdtemp } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { namespaceSet, namespacesRefused, runSync } from './namespaces.js';
import { artifactsSubdir } from './paths.js';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const PREFIX = 'skarvo-net-';
const SHAPER_DEVICE = 'shp0';
const SHAPED_TABLE = '100';

// Why this machine cannot run the network tests, or null when it can. Tests skip with this text.
export async function networkUnavailableReason() {
  if (process.platform !== 'linux') return 'network namespaces need Linux';
  const refused = namespacesRefused(PREFIX, (probe) => {
    try {
      runSync('ip', '-n', probe, 'link', 'add', 'probe0', 'type', 'veth', 'peer', 'name', 'probe1');
      runSync('ip', 'netns', 'exec', probe, 'nft', 'list', 'ruleset');
    } catch (error) {
      throw new Error(`veth or nftables is not available in a namespace: ${error.message}`);
    }
  });
  if (refused) return refused;
  try {
    execFileSync('test', ['-c', '/dev/net/tun']);
  } catch {
    return '/dev/net/tun is missing, so links cannot be delayed';
  }
  return null;
}

let shaperBinary;
// Compiles the forwarder once per process into the artifacts folder.
export function compileShaper() {
  if (shaperBinary) return shaperBinary;
  const out = path.join(artifactsSubdir(), 'link_shaper');
  execFileSync('cc', ['-O2', '-Wall', '-Wextra', '-o', out, path.join(here, 'link_shaper.c')]);
  shaperBinary = out;
  return out;
}

const open = new Set();
process.once('exit', () => {
  for (const network of open) network.closeSync();
});

export async function createNetwork(endpoints) {
  const namespaces = namespaceSet(PREFIX);
  const id = namespaces.id;
  const router = `${id}-r`;
  const names = new Map(endpoints.map((name, i) => [name, { ns: `${id}-${i + 1}`, link: i + 1, device: `v${i + 1}` }]));
  const state = new Map(endpoints.map((name) => [name, { lossPercent: 0, delayMs: 0, jitterMs: 0, rateKbit: 0, cut: false }]));
  let shaper;
  let shaperLines;
  const pendingReplies = [];
  const tempDir = await mkdtemp(path.join(os.tmpdir(), 'skarvo-netns-'));

  const inNs = (ns, ...args) => run('ip', ['netns', 'exec', ns, ...args]);

  const network = {
    id,
    endpoints,
    nsName: (name) => entry(name).ns,
    address: (name) => `10.98.${entry(name).link}.2`,
    routerAddress: (name) => `10.98.${entry(name).link}.1`,
    // Runs a program inside an endpoint's namespace. `ip netns exec` execs the program in place,
    // so the child's PID is the program's own and ending it by PID works as usual.
    spawn: (name, command, args = [], options = {}) => namespaces.spawn(entry(name).ns, command, args, options),
    exec: (name, command, args = []) => inNs(entry(name).ns, command, ...args),
    // An executable that runs `command` inside the endpoint's namespace with the arguments it gets
    // (for launchers that take a program path, such as Playwright's executablePath).
    wrapper: (name, command) =>
      namespaces.wrapper(entry(name).ns, path.join(tempDir, `${name}-${path.basename(command)}`), [command]),
    // Sets a link's impairment; fields left out keep their value. Delay and jitter are one way, so
    // a path through two links pays both, and a round trip over one link pays its delay twice.
    async impair(name, changes) {
      entry(name);
      const s = state.get(name);
      Object.assign(s, changes);
      await applyFilter();
      await applyRate(name);
      await shaperCommand(`link 10.98.${entry(name).link}.0 ${s.delayMs} ${s.jitterMs}`);
    },
    // Whether jitter may reorder packets, or only stretch the gaps between the packets of one path
    // (the default: real links seldom reorder, and the data channels read reordering as loss).
    keepOrder: (on) => shaperCommand(`order ${on ? 1 : 0}`),
    async cut(name) {
      entry(name);
      state.get(name).cut = true;
      await applyFilter();
    },
    async restore(name) {
      entry(name);
      state.get(name).cut = false;
      await applyFilter();
    },
    async cutFor(name, ms) {
      await network.cut(name);
      await new Promise((r) => setTimeout(r, ms));
      await network.restore(name);
    },
    async close() {
      open.delete(network);
      if (shaper && shaper.exitCode === null) {
        shaper.stdin.end();
        await new Promise((r) => {
          const timer = setTimeout(() => {
            shaper.kill('SIGKILL');
            r();
          }, 2000);
          shaper.once('exit', () => {
            clearTimeout(timer);
            r();
          });
        });
      }
      network.closeSync();
    },
    closeSync() {
      open.delete(network);
      namespaces.remove();
      rmSync(tempDir, { recursive: true, force: true });
    },
  };

  function entry(name) {
    const e = names.get(name);
    if (!e) throw new Error(`no endpoint "${name}" in this network (${endpoints.join(', ')})`);
    return e;
  }

  async function applyFilter() {
    const rules = [];
    for (const [name, s] of state) {
      const dev = entry(name).device;
      if (s.cut) {
        rules.push(`iifname "${dev}" drop`, `oifname "${dev}" drop`);
      } else if (s.lossPercent > 0) {
        const perMille = Math.round(s.lossPercent * 10);
        rules.push(`iifname "${dev}" numgen random mod 1000 < ${perMille} drop`);
        rules.push(`oifname "${dev}" numgen random mod 1000 < ${perMille} drop`);
      }
    }
    const ruleset = `flush ruleset\ntable inet impair {\n chain forward {\n  type filter hook forward priority 0; policy accept;\n${rules.map((r) => `  ${r}\n`).join('')} }\n}\n`;
    await new Promise((resolve, reject) => {
      const child = execFile('ip', ['netns', 'exec', router, 'nft', '-f', '-'], (error, _out, stderr) =>
        error ? reject(new Error(`nft refused the impairment rules: ${stderr || error.message}`)) : resolve(),
      );
      child.stdin.end(ruleset);
    });
  }

  async function applyRate(name) {
    const { rateKbit } = state.get(name);
    const { ns, device } = entry(name);
    for (const [where, dev] of [[router, device], [ns, 'eth0']]) {
      await run('ip', ['netns', 'exec', where, 'tc', 'qdisc', 'del', 'dev', dev, 'root']).catch(() => {});
      if (rateKbit > 0) {
        const burst = Math.max(16, Math.round(rateKbit / 50));
        await inNs(where, 'tc', 'qdisc', 'add', 'dev', dev, 'root', 'tbf', 'rate', `${rateKbit}kbit`, 'burst', `${burst}kbit`, 'latency', '300ms');
      }
    }
  }

  function shaperCommand(line) {
    return new Promise((resolve, reject) => {
      pendingReplies.push((reply) => (reply.startsWith('error') ? reject(new Error(`link_shaper: ${reply}`)) : resolve(reply)));
      shaper.stdin.write(`${line}\n`);
    });
  }

  open.add(network);
  try {
    namespaces.add('r');
    namespaces.exec(router, 'sysctl', '-q', '-w', 'net.ipv4.ip_forward=1', 'net.ipv4.conf.all.rp_filter=0', 'net.ipv4.conf.default.rp_filter=0');
    for (const { ns, link, device } of names.values()) {
      namespaces.add(String(link));
      // Only the routed IPv4 addresses: link-local IPv6 candidates would never connect here.
      namespaces.exec(ns, 'sysctl', '-q', '-w', 'net.ipv6.conf.all.disable_ipv6=1', 'net.ipv6.conf.default.disable_ipv6=1');
      namespaces.link(router, device, ns, 'eth0');
      namespaces.address(router, device, `10.98.${link}.1/24`);
      namespaces.address(ns, 'eth0', `10.98.${link}.2/24`);
      namespaces.ip(ns, 'route', 'add', 'default', 'via', `10.98.${link}.1`);
      // Everything that arrives from an endpoint goes through the forwarder first.
      namespaces.ip(router, 'rule', 'add', 'iif', device, 'lookup', SHAPED_TABLE);
    }

    shaper = namespaces.spawn(router, compileShaper(), [SHAPER_DEVICE], { stdio: ['pipe', 'pipe', 'pipe'] });
    let shaperErr = '';
    shaper.stderr.on('data', (d) => (shaperErr += d));
    shaperLines = readline.createInterface({ input: shaper.stdout });
    const ready = new Promise((resolve, reject) => {
      shaper.once('exit', (code) => reject(new Error(`link_shaper exited (${code}): ${shaperErr}`)));
      shaperLines.once('line', (line) => (line === 'ready' ? resolve() : reject(new Error(`link_shaper said: ${line}`))));
    });
    await ready;
    shaper.removeAllListeners('exit');
    shaperLines.on('line', (line) => pendingReplies.shift()?.(line));
    await inNs(router, 'sysctl', '-q', '-w', `net.ipv4.conf.${SHAPER_DEVICE}.rp_filter=0`);
    namespaces.ip(router, 'link', 'set', SHAPER_DEVICE, 'up');
    namespaces.ip(router, 'route', 'add', 'default', 'dev', SHAPER_DEVICE, 'table', SHAPED_TABLE);
    await applyFilter();
  } catch (error) {
    if (shaper && shaper.exitCode === null) shaper.kill('SIGKILL');
    network.closeSync();
    throw error;
  }
  return network;
}
