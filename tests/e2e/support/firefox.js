// Debian's Firefox ESR driven over WebDriver BiDi by puppeteer-core, kept on this machine: its
// background services point at a closed loopback port or are off, WebRTC gathers loopback
// candidates with plain addresses, and it gets a D-Bus address that leads nowhere.
//
//   const browser = await launchFirefox({ display: x.display });
//   const page = await browser.newPage();
//   ...
//   await browser.close();
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

// Nothing listens on the discard port of the loopback address: every request there fails at once.
const NOWHERE = 'http://127.0.0.1:9/';

export const FIREFOX_PREFS = {
  // WebRTC on loopback, host candidates with their plain address, no permission prompt.
  'media.peerconnection.ice.loopback': true,
  'media.peerconnection.ice.obfuscate_host_addresses': false,
  'media.navigator.permission.disabled': true,
  'media.autoplay.default': 0,
  // Telemetry and data reporting.
  'toolkit.telemetry.enabled': false,
  'toolkit.telemetry.unified': false,
  'toolkit.telemetry.archive.enabled': false,
  'toolkit.telemetry.server': NOWHERE,
  'toolkit.telemetry.updatePing.enabled': false,
  'toolkit.telemetry.shutdownPingSender.enabled': false,
  'toolkit.telemetry.firstShutdownPing.enabled': false,
  'toolkit.telemetry.newProfilePing.enabled': false,
  'datareporting.healthreport.uploadEnabled': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'browser.ping-centre.telemetry': false,
  'browser.newtabpage.activity-stream.feeds.telemetry': false,
  'browser.newtabpage.activity-stream.telemetry': false,
  // Updates of the browser, its add-ons, plugins and search engines.
  'app.update.auto': false,
  'app.update.disabledForTesting': true,
  'extensions.update.enabled': false,
  'extensions.systemAddon.update.enabled': false,
  'extensions.blocklist.enabled': false,
  'media.gmp-manager.updateEnabled': false,
  'media.gmp-manager.url': NOWHERE,
  'browser.search.update': false,
  // Captive portal and connectivity probes, DNS over HTTPS, prefetching.
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'network.trr.mode': 5,
  'network.dns.disablePrefetch': true,
  'network.prefetch-next': false,
  'network.predictor.enabled': false,
  'network.http.speculative-parallel-limit': 0,
  // Safe browsing lists.
  'browser.safebrowsing.malware.enabled': false,
  'browser.safebrowsing.phishing.enabled': false,
  'browser.safebrowsing.downloads.enabled': false,
  'browser.safebrowsing.downloads.remote.enabled': false,
  'browser.safebrowsing.blockedURIs.enabled': false,
  'browser.safebrowsing.provider.google4.updateURL': '',
  'browser.safebrowsing.provider.google4.gethashURL': '',
  'browser.safebrowsing.provider.google.updateURL': '',
  'browser.safebrowsing.provider.google.gethashURL': '',
  'browser.safebrowsing.provider.mozilla.updateURL': '',
  'browser.safebrowsing.provider.mozilla.gethashURL': '',
  // Studies, experiments and remote settings (MOZ_REMOTE_SETTINGS_DEVTOOLS lets the server be set).
  'app.normandy.enabled': false,
  'app.normandy.api_url': '',
  'app.shield.optoutstudies.enabled': false,
  'messaging-system.rsexperimentloader.enabled': false,
  'services.settings.server': NOWHERE,
  'browser.region.network.url': '',
  'browser.region.update.enabled': false,
  'geo.provider.network.url': '',
  'dom.push.connection.enabled': false,
  'dom.push.serverURL': '',
  'browser.discovery.enabled': false,
  'browser.newtabpage.activity-stream.feeds.system.topstories': false,
  'browser.newtabpage.activity-stream.feeds.snippets': false,
  'browser.aboutwelcome.enabled': false,
  // The page's Norwegian texts and dates, as a user here would have them.
  'intl.accept_languages': 'nb-NO, nb, no',
};

export const FIREFOX_BINARY = process.env.SKARVO_FIREFOX || '/usr/bin/firefox-esr';

// Launches Firefox on the given X display with its own HOME, removed again by browser.close().
export async function launchFirefox({ display, prefs = {}, env = {}, viewport = { width: 1280, height: 800 } } = {}) {
  if (!display) throw new Error('launchFirefox needs an X display (see startXvfb)');
  const home = await fs.mkdtemp(path.join(os.tmpdir(), 'skarvo-firefox-'));
  let browser;
  try {
    browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: FIREFOX_BINARY,
      headless: false,
      defaultViewport: viewport,
      protocolTimeout: 60000,
      extraPrefsFirefox: { ...FIREFOX_PREFS, ...prefs },
      args: [`--width=${viewport.width + 40}`, `--height=${viewport.height + 160}`],
      env: {
        ...process.env,
        HOME: home,
        DISPLAY: display,
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home, 'no-bus')}`,
        MOZ_REMOTE_SETTINGS_DEVTOOLS: '1',
        MOZ_CRASHREPORTER_DISABLE: '1',
        MOZ_DISABLE_AUTO_SAFE_MODE: '1',
        ...env,
      },
    });
  } catch (error) {
    await fs.rm(home, { recursive: true, force: true });
    throw error;
  }
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try {
      await close();
    } finally {
      await fs.rm(home, { recursive: true, force: true });
    }
  };
  return browser;
}
