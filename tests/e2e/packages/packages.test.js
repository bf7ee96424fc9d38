// The Debian packages the build makes: what they hold and need, lintian's verdict, and the
// installed server serving the page, its update manifest and the desktop package.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { freePort } from '../support/ports.js';
import { buildDir, sourceDir } from '../support/paths.js';
import { stopChild } from '../support/xvfb.js';

const artifactsDir = process.env.SKARVO_ARTIFACTS_DIR || path.join(buildDir, 'test-artifacts');
const packageDir = path.join(buildDir, 'packages');

// The page's own version and the build's must agree, or the update check lies.
const pageVersion = /APP_VERSION = '([^']+)'/.exec(readFileSync(path.join(sourceDir, 'page/app/update-check.js'), 'utf8'))[1];
const projectVersion = /project\(skarvo VERSION ([0-9.]+)/.exec(readFileSync(path.join(sourceDir, 'CMakeLists.txt'), 'utf8'))[1];
const desktopDeb = path.join(packageDir, `skarvo_${projectVersion}_amd64.deb`);
const serverDeb = path.join(packageDir, `skarvo-server_${projectVersion}_amd64.deb`);

function run(cmd, args, options = {}) {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 64 << 20, ...options });
  } catch (err) {
    throw new Error(`${cmd} ${args.join(' ')} failed (${err.status}): ${err.stderr || err.message}`);
  }
}

// {path: mode} of every entry, paths as "/usr/bin/skarvo".
function contents(deb) {
  const entries = {};
  for (const line of run('dpkg-deb', ['--contents', deb]).split('\n')) {
    const m = /^([-dlrwxs]{10})\s+\S+\s+\d+\s+\S+\s+\S+\s+\.(\/\S*?)\/?(?: -> .*)?$/.exec(line);
    if (m) entries[m[2]] = m[1];
  }
  return entries;
}

const field = (deb, name) => run('dpkg-deb', ['--field', deb, name]).trim();
const fileInDeb = (deb, file) => execFileSync('sh', ['-c', `dpkg-deb --fsys-tarfile "$0" | tar -xOf - ".${file}"`, deb], { maxBuffer: 256 << 20 });
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

test('the build made both packages, for the version the page reports', () => {
  assert.equal(pageVersion, projectVersion, 'APP_VERSION in page/app/update-check.js matches project(skarvo VERSION)');
  for (const deb of [desktopDeb, serverDeb]) {
    assert.ok(existsSync(deb), `${deb} is missing: run cmake --build build --target packages`);
    assert.equal(field(deb, 'Version'), projectVersion);
    assert.equal(field(deb, 'Architecture'), 'amd64');
  }
});

test('the desktop package holds the app, its menu entry, icons and autostart entry', () => {
  const files = contents(desktopDeb);
  for (const f of [
    '/usr/bin/skarvo',
    '/usr/share/applications/no.vandrel.skarvo.desktop',
    '/usr/share/skarvo/autostart/skarvo.desktop',
    '/usr/share/doc/skarvo/copyright',
    '/usr/share/doc/skarvo/changelog.gz',
    ...[16, 32, 48, 64, 128, 256].map((s) => `/usr/share/icons/hicolor/${s}x${s}/apps/skarvo.png`),
  ]) assert.ok(files[f], `${f} in ${path.basename(desktopDeb)}`);
  assert.match(files['/usr/bin/skarvo'], /^-rwxr-xr-x/);

  // Dependencies come from what the binary links; the engine's helper process comes with them.
  const depends = field(desktopDeb, 'Depends');
  for (const lib of ['libqt6webenginecore6 ', 'libqt6webenginecore6-bin', 'libqt6webchannel6', 'libxtst6', 'libbrotli1', 'libc6'])
    assert.ok(depends.includes(lib), `Depends names ${lib.trim()}: ${depends}`);

  for (const entry of ['/usr/share/applications/no.vandrel.skarvo.desktop', '/usr/share/skarvo/autostart/skarvo.desktop']) {
    const text = fileInDeb(desktopDeb, entry).toString();
    assert.match(text, /^Exec=skarvo$/m, entry);
    assert.match(text, /^Icon=skarvo$/m, entry);
    assert.match(text, /^Type=Application$/m, entry);
  }
});

test('the server package holds the server, its unit, settings, manifest and the desktop package', () => {
  const files = contents(serverDeb);
  const deb = `/usr/share/skarvo-server/downloads/skarvo_${projectVersion}_amd64.deb`;
  for (const f of ['/usr/bin/skarvo-server', '/lib/systemd/system/skarvo-server.service', '/etc/skarvo/server.conf',
    '/usr/share/skarvo-server/updates/latest.json', deb, '/usr/share/doc/skarvo-server/copyright'])
    assert.ok(files[f], `${f} in ${path.basename(serverDeb)}`);
  assert.equal(files['/etc/skarvo/server.conf'], '-rw-------', 'the settings hold the TURN secret');

  const depends = field(serverDeb, 'Depends');
  assert.doesNotMatch(depends, /qt6|libx11|libxtst/i, 'the server needs no desktop toolkit');
  assert.match(depends, /adduser/);

  assert.equal(sha256(fileInDeb(serverDeb, deb)), sha256(readFileSync(desktopDeb)), 'it carries the desktop package just made');
  const manifest = JSON.parse(fileInDeb(serverDeb, '/usr/share/skarvo-server/updates/latest.json'));
  assert.equal(manifest.version, projectVersion);
  assert.equal(manifest.platforms['linux-amd64'].url, `/downloads/skarvo_${projectVersion}_amd64.deb`);

  const control = run('dpkg-deb', ['--ctrl-tarfile', serverDeb]) && run('sh', ['-c', `dpkg-deb --ctrl-tarfile "$0" | tar -tf -`, serverDeb]);
  for (const f of ['./conffiles', './postinst', './prerm', './postrm']) assert.ok(control.includes(f), `${f} in the control area`);
  assert.match(run('sh', ['-c', `dpkg-deb --ctrl-tarfile "$0" | tar -xOf - ./conffiles`, serverDeb]), /^\/etc\/skarvo\/server\.conf$/m);
});

test('lintian reports no errors', { timeout: 600000 }, () => {
  for (const deb of [desktopDeb, serverDeb]) {
    let out;
    try {
      out = run('lintian', ['--tag-display-limit', '0', deb]);
    } catch (err) {
      out = err.message;
    }
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(path.join(artifactsDir, `lintian-${path.basename(deb)}.txt`), out);
    const errors = out.split('\n').filter((l) => /^E: /.test(l));
    assert.deepEqual(errors, [], `lintian errors for ${path.basename(deb)}`);
  }
});

describe('the installed server package', () => {
  let server;
  let dataDir;
  let origin;

  before(async () => {
    run('apt-get', ['install', '-y', '--reinstall', '--no-install-recommends', '-o', 'DPkg::Lock::Timeout=600', serverDeb],
      { env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
    dataDir = mkdtempSync(path.join(os.tmpdir(), 'skarvo-installed-'));
    // The service's own settings, with a free port and a temporary state directory.
    const env = { PATH: process.env.PATH };
    for (const line of readFileSync('/etc/skarvo/server.conf', 'utf8').split('\n')) {
      const m = /^([A-Z_]+)=(.*)$/.exec(line.trim());
      if (m) env[m[1]] = m[2];
    }
    const port = await freePort();
    Object.assign(env, { SKARVO_PORT: String(port), SKARVO_DATA_DIR: dataDir });
    server = spawn('/usr/bin/skarvo-server', [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let log = '';
    server.stdout.on('data', (c) => { log += c; });
    server.stderr.on('data', (c) => { log += c; });
    origin = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 15000;
    for (;;) {
      if (server.exitCode !== null) throw new Error(`the installed server exited with ${server.exitCode}:\n${log}`);
      const ok = await fetch(`${origin}/healthz`).then((r) => r.ok, () => false);
      if (ok) break;
      if (Date.now() > deadline) throw new Error(`the installed server did not answer:\n${log}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  });

  after(async () => {
    if (server) await stopChild(server);
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
    run('dpkg', ['--purge', 'skarvo-server']);
  });

  test('installs a system user, its state directory and a unit that systemd accepts', () => {
    assert.match(run('getent', ['passwd', 'skarvo']), /^skarvo:x:\d+:\d+:[^:]*:\/var\/lib\/skarvo:\/usr\/sbin\/nologin$/m);
    const state = statSync('/var/lib/skarvo');
    assert.equal((state.mode & 0o777).toString(8), '750');
    assert.equal(state.uid, Number(run('id', ['-u', 'skarvo']).trim()));
    // Prints nothing when the unit is sound; any complaint about it fails here.
    const out = execFileSync('sh', ['-c', 'systemd-analyze verify /lib/systemd/system/skarvo-server.service 2>&1; echo "exit $?"'], { encoding: 'utf8' });
    assert.equal(out.split('\n').filter((l) => l.includes('skarvo-server') || l.startsWith('exit ')).join('\n'), 'exit 0', out);
    const unit = readFileSync('/lib/systemd/system/skarvo-server.service', 'utf8');
    for (const line of ['User=skarvo', 'NoNewPrivileges=yes', 'ProtectSystem=strict', 'PrivateTmp=yes', 'StateDirectory=skarvo', 'EnvironmentFile=/etc/skarvo/server.conf'])
      assert.match(unit, new RegExp(`^${line}$`, 'm'));
    assert.match(unit, /^LimitNOFILE=\d{5,}$/m);
    // systemd's own measure of what the service could still do if taken over: at most 2.0.
    const security = execFileSync('sh', ['-c', 'systemd-analyze security --offline=yes /lib/systemd/system/skarvo-server.service 2>&1; true'], { encoding: 'utf8' });
    const exposure = /Overall exposure level for skarvo-server\.service: ([\d.]+)/.exec(security);
    assert.ok(exposure, security);
    assert.ok(Number(exposure[1]) <= 2.0, `exposure ${exposure[1]}:\n${security}`);
    assert.match(unit, /^AmbientCapabilities=$/m, 'no capability on the default port');
  });

  test('serves the page, the manifest of its own version and the desktop package', async () => {
    const page = await fetch(`${origin}/`);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /<html/i);

    const manifest = await (await fetch(`${origin}/updates/latest.json`)).json();
    assert.equal(manifest.version, pageVersion, 'the update check finds the app up to date');

    const url = `${origin}${manifest.platforms['linux-amd64'].url}`;
    const whole = Buffer.from(await (await fetch(url)).arrayBuffer());
    assert.equal(sha256(whole), sha256(readFileSync(desktopDeb)));
  });
});
