// The document itself: every contract id, the initial state, views, stacking, narrow layout.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { usePage, settle, topmostIsInside } from './fixture.js';
import { artifactsSubdir } from '../support/paths.js';

const env = usePage();

// The ids other modules find their elements by, in document order.
const INVENTORY = `
gateway-portal portal-theme-toggle btn-portal-skip-top btn-portal-launch-web btn-portal-smart-dl portal-smart-icon
btn-portal-dl-label btn-portal-dl-meta portal-other-platforms chip-win chip-mac-arm chip-mac-intel chip-linux chk-remember-portal-choice
app btn-logo nav-remote nav-devices nav-history nav-downloads btn-open-settings
view-title vps-connection-label btn-header-download app-theme-toggle btn-auth-user auth-user-label status-pill status-text
update-banner update-banner-title update-banner-desc btn-update-now btn-dismiss-update
permission-banner btn-request-perms
host-session-banner host-session-text host-rights host-right-control host-right-clipboard host-right-files
btn-host-toggle-drawer host-chat-unread-badge btn-host-switch-screen btn-host-disconnect
view-desk local-desk-id btn-copy-id local-passcode btn-refresh-pass btn-copy-pass toggle-unattended unattended-inputs
unattended-pass-input btn-toggle-unattended-pass unattended-rights unattended-right-control unattended-right-clipboard
unattended-right-files btn-save-unattended remote-id-input remote-pass-input btn-connect
btn-connect-text recent-count recent-chips-list
view-devices devices-sub-title btn-claim-current-device btn-open-add-device devices-auth-cta btn-cta-login
devices-container devices-count-label btn-refresh-devices devices-list
session-overlay stat-latency stat-fps stat-transport session-mode-badge btn-toggle-chat chat-unread-badge btn-toggle-files
btn-toggle-clipboard btn-fullscreen btn-disconnect stream-container stream-placeholder remote-video
incoming-modal incoming-caller-title incoming-caller-desc incoming-caller-name incoming-rights incoming-mode-view
incoming-mode-control incoming-control-note incoming-right-clipboard incoming-right-files btn-accept-incoming btn-reject-incoming
settings-modal btn-close-settings setting-vps-domain setting-stun-turn setting-auto-files setting-auto-clipboard updater-status-text btn-check-updates btn-save-settings
auth-modal tab-auth-login tab-auth-register btn-close-auth auth-alert form-login login-email login-password btn-submit-login
form-register reg-name reg-email reg-password btn-submit-register
user-popover user-display-name user-display-email popover-btn-devices popover-btn-sign-ins popover-btn-logout
sign-ins-modal btn-close-sign-ins sign-ins-summary sign-ins-list btn-sign-out-others
add-device-modal btn-close-add-device form-add-device add-device-id add-device-alias add-device-platform
add-device-perm-pass btn-cancel-add-device
session-drawer tab-btn-chat tab-badge-chat tab-btn-files tab-btn-clipboard btn-close-drawer tab-content-chat chat-messages
chat-input-form chat-input btn-send-chat tab-content-files file-dropzone file-input-elem btn-browse-file files-rights-note files-list
files-empty-notice tab-content-clipboard btn-copy-received-clip clipboard-preview clipboard-rights-note btn-send-my-clipboard
toast-container
`.trim().split(/\s+/);

describe('document', () => {
  test('runs under its Content-Security-Policy, which forbids framing by other sites', async () => {
    const res = await fetch(env.url('/'));
    const policy = res.headers.get('content-security-policy');
    assert.match(policy, /frame-ancestors 'none'/);
    assert.match(policy, /script-src 'self' 'sha256-/);
    assert.equal(res.headers.get('x-frame-options'), 'DENY');
    const page = await env.open('/', {
      init: (p) => p.addInitScript(() => {
        window.cspViolations = [];
        localStorage.setItem('vandrel_theme', 'dark');
        document.addEventListener('securitypolicyviolation', (e) => window.cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
      }),
    });
    await settle(page);
    // The inline head script ran: it applies the stored theme before the body is drawn.
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
    assert.deepEqual(await page.evaluate(() => window.cspViolations), []);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });

  test('every contract id exists exactly once, in document order, and no id repeats', async () => {
    const page = await env.open('/?mode=web');
    const { all, order } = await page.evaluate((ids) => {
      const all = [...document.querySelectorAll('[id]')].map((e) => e.id);
      return { all, order: all.filter((id) => ids.includes(id)) };
    }, INVENTORY);
    const counts = new Map();
    for (const id of all) counts.set(id, (counts.get(id) ?? 0) + 1);
    assert.deepEqual([...counts].filter(([, n]) => n > 1), [], 'duplicated ids');
    assert.deepEqual(INVENTORY.filter((id) => !counts.has(id)), [], 'missing ids');
    assert.deepEqual(order, INVENTORY, 'document order');
    await page.context().close();
  });

  test('head, regions and initial texts as the markup has them', async () => {
    const context = await env.browser.newContext({ javaScriptEnabled: false });
    const page = await env.open('/', { context });
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      themeColor: document.querySelector('meta[name="theme-color"]')?.content,
      viewport: document.querySelector('meta[name="viewport"]')?.content,
      children: [...document.head.children].map((e) => e.tagName + (e.getAttribute('rel') ? `:${e.getAttribute('rel')}` : '')),
      styleHref: document.querySelector('link[href^="style.css"]')?.getAttribute('href'),
      appSrc: document.querySelector('script[type="module"]')?.getAttribute('src'),
      bodyKids: [...document.body.children].map((e) => e.id || e.tagName),
      frameKids: [...document.getElementById('app').children].map((e) => e.id || e.tagName),
      thirdParty: [...document.querySelectorAll('link[href], script[src], img[src]')]
        .map((e) => e.href || e.src)
        .filter((u) => !u.startsWith(location.origin)),
    }));
    assert.equal(head.lang, 'nb');
    assert.equal(head.title, 'Vandrel Fjernhjelp — Sikker fjernstyring');
    assert.equal(head.themeColor, '#FAF9F6');
    assert.equal(head.viewport, 'width=device-width, initial-scale=1.0');
    assert.deepEqual(head.children, ['META', 'META', 'META', 'TITLE', 'LINK:stylesheet', 'LINK:icon', 'LINK:apple-touch-icon', 'LINK:stylesheet', 'SCRIPT']);
    assert.equal(head.styleHref, 'style.css?v=2027_v19');
    assert.equal(head.appSrc, 'app.js?v=2027_v16');
    assert.deepEqual(head.bodyKids, ['gateway-portal', 'app', 'SCRIPT']);
    assert.deepEqual(head.frameKids, ['ASIDE', 'MAIN', 'session-overlay', 'incoming-modal', 'settings-modal', 'auth-modal',
      'user-popover', 'password-modal', 'sign-ins-modal', 'add-device-modal', 'session-drawer', 'toast-container']);
    assert.deepEqual(head.thirdParty, [], 'nothing is loaded from another origin');

    const texts = {
      'view-title': 'Vandrel Fjernhjelp',
      'status-text': 'Etablerer forbindelse...',
      'auth-user-label': 'Logg inn',
      'update-banner-title': 'Ny oppdatering klar',
      'btn-update-now': 'Oppdater nå',
      'btn-request-perms': 'Åpne Systeminnstillinger',
      'host-session-text': 'Du fjernstyres nå av partner.',
      'local-desk-id': '--- --- ---',
      'btn-connect-text': 'Koble til enhet',
      'recent-count': '0 lagret',
      'devices-sub-title': 'Oversikt over registrerte maskiner og servere.',
      'btn-cta-login': 'Logg inn eller opprett konto',
      'devices-count-label': '0 enheter lagret',
      'stat-latency': '-- ms',
      'stat-fps': '-- FPS',
      'stat-transport': 'WebRTC P2P',
      'session-mode-badge': 'Full kontroll',
      'incoming-caller-title': 'Innkommende fjernhjelp',
      'incoming-caller-desc': 'En partner ber om å koble til og se skjermen din.',
      'btn-accept-incoming': 'Del skjerm og godkjenn',
      'btn-reject-incoming': 'Avslå',
      'updater-status-text': 'Skarvo v1.0.0 (Oppdatert)',
      'btn-save-settings': 'Lagre og koble til',
      'btn-submit-register': 'Opprett gratis konto',
      'user-display-name': 'Bruker',
      'files-empty-notice': 'Ingen filer overført ennå.',
      'btn-portal-skip-top': 'Til Web-klient',
      'btn-browse-file': 'velg fil',
    };
    const got = await page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id)?.textContent.trim()])), Object.keys(texts));
    assert.deepEqual(got, texts);

    const attrs = await page.evaluate(() => {
      const a = (id, n) => document.getElementById(id)?.getAttribute(n);
      return {
        remoteIdMax: a('remote-id-input', 'maxlength'),
        remoteIdPlaceholder: a('remote-id-input', 'placeholder'),
        unattendedType: a('unattended-pass-input', 'type'),
        unattendedAutocomplete: a('unattended-pass-input', 'autocomplete'),
        regMin: a('reg-password', 'minlength'),
        platformOptions: [...document.getElementById('add-device-platform').options].map((o) => `${o.value}:${o.text}:${o.selected}`),
        tabs: ['tab-btn-chat', 'tab-btn-files', 'tab-btn-clipboard'].map((id) => a(id, 'data-tab')),
        pillClass: a('status-pill', 'class'),
        themeLabel: a('app-theme-toggle', 'aria-label'),
        logos: [...document.querySelectorAll('.brand-symbol-img')].map((i) => `${i.classList.contains('logo-black') ? 'black' : 'white'}:${i.alt}`),
        videoFlags: ['autoplay', 'playsinline', 'muted'].map((n) => document.getElementById('remote-video').hasAttribute(n)),
      };
    });
    assert.deepEqual(attrs, {
      remoteIdMax: '11',
      remoteIdPlaceholder: 'f.eks. 582 194 301',
      unattendedType: 'password',
      unattendedAutocomplete: 'new-password',
      regMin: '8',
      platformOptions: ['macOS:macOS:true', 'Windows:Windows:false', 'Linux:Linux Server:false', 'generic:Annet:false'],
      tabs: ['chat', 'files', 'clipboard'],
      pillClass: 'status-pill connecting',
      themeLabel: 'Bytt mellom lys og mørk modus',
      logos: ['black:Vandrel Solutions', 'white:Vandrel Solutions', 'black:Vandrel Solutions', 'white:Vandrel Solutions'],
      videoFlags: [true, true, true],
    });
    await context.close();
  });

  test('the fonts and artwork are served and the fonts are used', async () => {
    const page = await env.open('/?mode=web');
    const result = await page.evaluate(async () => {
      await document.fonts.ready;
      const faces = ['600 26px "Space Grotesk"', '400 14px Inter', '700 14px Inter', '600 24px "JetBrains Mono"'];
      const images = [...document.querySelectorAll('#app img')].map((i) => `${i.getAttribute('src')}:${i.naturalWidth}x${i.naturalHeight}`);
      return { loaded: faces.map((f) => document.fonts.check(f)), images };
    });
    assert.deepEqual(result.loaded, [true, true, true, true]);
    assert.deepEqual(result.images, ['assets/vandrel-symbol-black.png:389x337', 'assets/vandrel-symbol-white.png:389x337']);
    for (const [file, size] of [['assets/icon.png', 512], ['assets/favicon-32x32.png', 32]]) {
      const res = await fetch(env.url(`/${file}`));
      assert.equal(res.status, 200, file);
      const png = Buffer.from(await res.arrayBuffer());
      assert.equal(png.readUInt32BE(16), size, `${file} width`);
      assert.equal(png.readUInt32BE(20), size, `${file} height`);
    }
    await page.context().close();
  });
});

describe('show and hide', () => {
  test('initial state: desk view, sign-in invitation, placeholder; everything else hidden', async () => {
    const page = await env.open('/?mode=web');
    const state = await page.evaluate(() => {
      const shown = (id) => {
        const el = document.getElementById(id);
        const r = el.getBoundingClientRect();
        return getComputedStyle(el).display !== 'none' && r.width > 0 && r.right > 0 && r.left < innerWidth;
      };
      const ids = ['view-desk', 'view-devices', 'update-banner', 'permission-banner', 'host-session-banner', 'user-popover',
        'devices-auth-cta', 'devices-container', 'unattended-inputs', 'stream-placeholder', 'remote-video', 'auth-alert',
        'form-login', 'form-register', 'chat-unread-badge', 'host-chat-unread-badge', 'session-overlay', 'incoming-modal',
        'settings-modal', 'auth-modal', 'add-device-modal', 'session-drawer', 'gateway-portal'];
      return {
        inline: Object.fromEntries(ids.map((id) => [id, document.getElementById(id).style.display])),
        drawerShown: shown('session-drawer'),
        activeNav: [...document.querySelectorAll('.sidebar .active')].map((e) => e.id),
        hiddenByClass: ['session-overlay', 'incoming-modal', 'settings-modal', 'auth-modal', 'password-modal', 'sign-ins-modal', 'add-device-modal']
          .filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'),
      };
    });
    assert.deepEqual(state.inline, {
      'view-desk': 'flex', 'view-devices': 'none', 'update-banner': 'none', 'permission-banner': 'none',
      'host-session-banner': 'none', 'user-popover': 'none', 'devices-auth-cta': 'flex', 'devices-container': 'none',
      'unattended-inputs': 'none', 'stream-placeholder': 'flex', 'remote-video': 'none', 'auth-alert': 'none',
      'form-login': 'flex', 'form-register': 'none', 'chat-unread-badge': 'none', 'host-chat-unread-badge': 'none',
      'session-overlay': '', 'incoming-modal': '', 'settings-modal': '', 'auth-modal': '', 'add-device-modal': '',
      'session-drawer': '', 'gateway-portal': '',
    });
    assert.equal(state.drawerShown, false, 'the drawer starts off-screen');
    assert.deepEqual(state.activeNav, ['nav-remote']);
    assert.deepEqual(state.hiddenByClass, []);
    await page.context().close();
  });

  test('class active shows the overlay as a column, the modals as centred boxes and slides the drawer in', async () => {
    const page = await env.open('/?mode=web');
    await page.evaluate(() => {
      const ids = ['session-overlay', 'incoming-modal', 'settings-modal', 'auth-modal', 'add-device-modal', 'session-drawer'];
      for (const id of ids) document.getElementById(id).classList.add('active');
    });
    await settle(page);
    const looks = await page.evaluate(() => {
      const cs = (id) => getComputedStyle(document.getElementById(id));
      const drawer = document.getElementById('session-drawer').getBoundingClientRect();
      return {
        overlay: `${cs('session-overlay').display}/${cs('session-overlay').flexDirection}`,
        modals: ['incoming-modal', 'settings-modal', 'auth-modal', 'add-device-modal'].map((id) => `${cs(id).display}/${cs(id).alignItems}/${cs(id).justifyContent}`),
        drawer: { right: Math.round(drawer.right), width: Math.round(drawer.width), vw: innerWidth },
      };
    });
    assert.equal(looks.overlay, 'flex/column');
    assert.deepEqual(looks.modals, Array(4).fill('flex/center/center'));
    assert.deepEqual(looks.drawer, { right: looks.drawer.vw, width: 380, vw: looks.drawer.vw });
    await page.context().close();
  });

  test('sidebar switches the views; history scrolls the recent list into view', async () => {
    const page = await env.open('/?mode=web', { viewport: { width: 1100, height: 420 } });
    const view = () => page.evaluate(() => ({
      desk: document.getElementById('view-desk').style.display,
      devices: document.getElementById('view-devices').style.display,
      active: [...document.querySelectorAll('.sidebar .active')].map((e) => e.id),
      title: document.getElementById('view-title').textContent,
    }));
    const recentInView = () => page.evaluate(() => {
      const r = document.getElementById('recent-chips-list').getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight;
    });
    assert.equal(await recentInView(), false, 'the recent list starts below the fold');
    await page.click('#nav-devices');
    assert.deepEqual(await view(), { desk: 'none', devices: 'flex', active: ['nav-devices'], title: 'Vandrel Fjernhjelp' });
    assert.equal(await page.locator('#devices-auth-cta').isVisible(), true, 'signed out: the invitation shows');
    await page.click('#btn-logo');
    assert.deepEqual(await view(), { desk: 'flex', devices: 'none', active: ['nav-remote'], title: 'Vandrel Fjernhjelp' });
    await page.click('#nav-devices');
    await page.click('#nav-remote');
    assert.equal((await view()).desk, 'flex');

    await page.click('#nav-devices');
    await page.click('#nav-history');
    assert.deepEqual((await view()).active, ['nav-remote']);
    await page.waitForFunction(() => {
      const r = document.getElementById('recent-chips-list').getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight;
    }, null, { timeout: 10000, polling: 100 });
    await page.context().close();
  });
});

describe('stacking', () => {
  test('drawer over overlay and modals, popover over drawer, toasts over all but the portal', async () => {
    const page = await env.open('/?mode=web', { viewport: { width: 1280, height: 800 } });
    await page.evaluate(async () => {
      for (const id of ['session-overlay', 'settings-modal', 'session-drawer']) document.getElementById(id).classList.add('active');
      document.getElementById('user-popover').style.display = 'flex';
      const { showToast } = await import('/app/toast.js');
      showToast('Lag over alt', 'info', 60000);
    });
    await settle(page);
    const box = (sel) => page.locator(sel).boundingBox();
    const drawer = await box('#session-drawer');
    const popover = await box('#user-popover');
    const toast = await box('.toast');

    // A drawer point outside the popover.
    let hit = await topmostIsInside(page, '#session-drawer', drawer.x + drawer.width / 2, drawer.y + drawer.height - 40);
    assert.ok(hit.inside, `drawer over modal and overlay, got ${hit.hit}`);
    hit = await topmostIsInside(page, '#user-popover', popover.x + popover.width - 20, popover.y + popover.height / 2);
    assert.ok(popover.x + popover.width - 20 > drawer.x, 'the probe lies over the drawer');
    assert.ok(hit.inside, `popover over drawer, got ${hit.hit}`);
    hit = await topmostIsInside(page, '#settings-modal', 200, 100);
    assert.ok(hit.inside, `modal over overlay, got ${hit.hit}`);
    hit = await topmostIsInside(page, '.toast', toast.x + 10, toast.y + toast.height / 2);
    assert.ok(hit.inside, `toast over the modal backdrop, got ${hit.hit}`);

    await page.evaluate(() => document.getElementById('gateway-portal').classList.remove('portal-hidden'));
    for (const [x, y] of [[toast.x + 10, toast.y + toast.height / 2], [drawer.x + 40, drawer.y + 40], [popover.x + 10, popover.y + 10], [640, 400]]) {
      hit = await topmostIsInside(page, '#gateway-portal', x, y);
      assert.ok(hit.inside, `portal over everything at ${x},${y}, got ${hit.hit}`);
    }
    await page.context().close();
  });
});

describe('narrow layout', () => {
  test('at 900 px and below the portal cards stack in one column', async () => {
    const columns = async (width) => {
      const page = await env.open('/', { viewport: { width, height: 900 } });
      const [web, desktop] = await Promise.all([page.locator('.portal-card-web').boundingBox(), page.locator('.portal-card-desktop').boundingBox()]);
      await page.context().close();
      return desktop.y >= web.y + web.height ? 1 : 2;
    };
    for (const [width, want] of [[1280, 2], [901, 2], [900, 1], [560, 1]]) {
      assert.equal(await columns(width), want, `${width}px`);
    }
  });
});

describe('screenshots', () => {
  test('desk, devices and portal in both themes', async () => {
    const dir = artifactsSubdir('page');
    for (const theme of ['light', 'dark']) {
      const context = await env.browser.newContext({ viewport: { width: 1280, height: 860 } });
      await context.addInitScript((t) => localStorage.setItem('vandrel_theme', t), theme);
      const page = await env.open('/', { context });
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: path.join(dir, `portal-${theme}.png`) });
      await page.click('#btn-portal-launch-web');
      await settle(page);
      await page.screenshot({ path: path.join(dir, `desk-${theme}.png`) });
      await page.click('#nav-devices');
      await settle(page);
      await page.screenshot({ path: path.join(dir, `devices-${theme}.png`) });
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      await context.close();
    }
  });
});
