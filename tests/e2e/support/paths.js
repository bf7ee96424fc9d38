// Where the suites find the source tree, the built programs and the folder for their artifacts.
// CTest sets the SKARVO_* variables; the fallbacks serve a plain `node --test` from the checkout.
import { mkdirSync } from 'node:fs';
import path from 'node:path';

export const sourceDir = process.env.SKARVO_SOURCE_DIR || path.resolve(import.meta.dirname, '../../..');
export const buildDir = process.env.SKARVO_BUILD_DIR || path.join(sourceDir, 'build');
export const binDir = path.join(buildDir, 'bin');
export const artifactsDir = process.env.SKARVO_ARTIFACTS_DIR || path.join(buildDir, 'test-artifacts');

// A folder below the artifacts folder, created on first use.
export function artifactsSubdir(sub = '') {
  const dir = path.join(artifactsDir, sub);
  mkdirSync(dir, { recursive: true });
  return dir;
}
