// Debian's Chromium under Playwright, with the flags every browser test uses.
import { chromium } from 'playwright-core';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
  // Host candidates carry plain addresses: an mDNS name would be announced by multicast.
  '--disable-features=WebRtcHideLocalIpsWithMdns',
];

export function launchChromium(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.SKARVO_CHROMIUM || '/usr/bin/chromium',
    args: [...CHROMIUM_ARGS, ...extraArgs],
  });
}
