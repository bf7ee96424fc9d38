// The server and its package build with the desktop app switched off, as on a machine without
// Qt and X11: CMake is told those are not there, so any hidden need for them fails the build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { buildDir, sourceDir } from '../support/paths.js';

// Beside the main build, at the same depth, so the compiler cache serves the same sources.
const dir = `${buildDir.replace(/\/+$/, '')}-server-only`;

function run(cmd, args) {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 64 << 20,
      env: { ...process.env, CCACHE_BASEDIR: sourceDir, CCACHE_NOHASHDIR: 'true' } });
  } catch (err) {
    throw new Error(`${cmd} ${args.join(' ')} failed:\n${(err.stdout ?? '').slice(-4000)}\n${(err.stderr ?? '').slice(-4000)}`);
  }
}

test('a server-only build needs neither Qt nor X11 and makes the server package', { timeout: 1200000 }, () => {
  const launcher = existsSync('/usr/bin/ccache') ? ['-DCMAKE_CXX_COMPILER_LAUNCHER=ccache', '-DCMAKE_C_COMPILER_LAUNCHER=ccache'] : [];
  run('cmake', ['-S', sourceDir, '-B', dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=RelWithDebInfo', ...launcher,
    '-DSKARVO_BUILD_DESKTOP=OFF', '-DSKARVO_BUILD_FUZZ=OFF',
    '-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON', '-DCMAKE_DISABLE_FIND_PACKAGE_X11=ON']);
  run('cmake', ['--build', dir, '--target', 'packages']);

  assert.ok(existsSync(path.join(dir, 'bin/skarvo-server')));
  assert.ok(!existsSync(path.join(dir, 'bin/skarvo')), 'no desktop app in a server-only build');
  const ninja = readFileSync(path.join(dir, 'build.ninja'), 'utf8');
  assert.doesNotMatch(ninja, /qt6|libX11|libXtst/i, 'nothing in the build refers to Qt or X11');

  const version = /project\(skarvo VERSION ([0-9.]+)/.exec(readFileSync(path.join(sourceDir, 'CMakeLists.txt'), 'utf8'))[1];
  const deb = path.join(dir, 'packages', `skarvo-server_${version}_amd64.deb`);
  assert.ok(existsSync(deb), `${deb} was made`);
  assert.ok(!existsSync(path.join(dir, 'packages', `skarvo_${version}_amd64.deb`)));
  assert.doesNotMatch(run('dpkg-deb', ['--field', deb, 'Depends']), /qt6|libx11|libxtst/i);
  const files = run('dpkg-deb', ['--contents', deb]);
  assert.match(files, /\.\/usr\/bin\/skarvo-server\n/);
  assert.doesNotMatch(files, /downloads\/skarvo_/, 'no desktop package to offer');
});
