// Debian's Chromium under Playwright, with the flags every browser test uses.
import { chromium } from 'playwright-core';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { buildDir } from './page-server.js';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

export function launchChromium(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.SKARVO_CHROMIUM || '/usr/bin/chromium',
    args: [...CHROMIUM_ARGS, ...extraArgs],
  });
}

export async function artifactsDir(sub = '') {
  const dir = path.join(process.env.SKARVO_ARTIFACTS_DIR || path.join(buildDir, 'test-artifacts'), sub);
  await mkdir(dir, { recursive: true });
  return dir;
}
