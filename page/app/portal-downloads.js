// What the portal offers: the visitor's kind of device and the installers this server really has.
// No DOM here, so node can test it.

const MIB = 1048576;

// Kinds of device the portal tells apart; `download` is the installer kind that fits it.
export const VISITOR_KINDS = Object.freeze({
  windows: { type: 'windows', name: 'Windows', download: 'windows' },
  'mac-arm': { type: 'mac-arm', name: 'macOS (Apple Silicon)', download: 'mac-arm' },
  'mac-intel': { type: 'mac-intel', name: 'macOS (Intel)', download: 'mac-intel' },
  'linux-amd64': { type: 'linux-amd64', name: 'Linux', download: 'linux-deb' },
  linux: { type: 'linux', name: 'Linux', download: null },
  mobile: { type: 'mobile', name: 'mobil og nettbrett', download: null },
});

// Installer kinds: how a file is recognised, the manifest's platform names for it and its texts.
const INSTALLERS = [
  {
    kind: 'windows',
    chip: 'chip-win',
    matches: (name) => /\.exe$/i.test(name),
    platforms: ['windows-x64', 'windows'],
    meta: '64-bit .exe',
    chipText: (size) => `Windows (.exe · ${size})`,
    chipTitle: (size) => `Last ned Windows 64-bit installasjon (${size})`,
  },
  {
    kind: 'mac-arm',
    chip: 'chip-mac-arm',
    matches: (name) => /\.dmg$/i.test(name) && /apple-?silicon|arm64|aarch64/i.test(name),
    platforms: ['macos-arm64'],
    meta: 'Apple Silicon .dmg',
    chipText: (size) => `Mac Apple Silicon (.dmg · ${size})`,
    chipTitle: (size) => `Last ned for Mac med Apple Silicon M1/M2/M3/M4 (${size})`,
  },
  {
    kind: 'mac-intel',
    chip: 'chip-mac-intel',
    matches: (name) => /\.dmg$/i.test(name) && /intel|x86_64|x64/i.test(name),
    platforms: ['macos-x64'],
    meta: 'Intel .dmg',
    chipText: (size) => `Mac Intel (.dmg · ${size})`,
    chipTitle: (size) => `Last ned for Mac med Intel prosessor (${size})`,
  },
  {
    kind: 'linux-deb',
    chip: 'chip-linux',
    // The desktop app's package only: the server's own package is no download for visitors.
    matches: (name) => /^skarvo_[0-9][^_]*_amd64\.deb$/.test(name),
    platforms: ['linux-amd64'],
    meta: '64-bit .deb',
    chipText: (size) => `Linux (.deb · ${size})`,
    chipTitle: (size) => `Last ned Debian-pakke for Linux 64-bit (${size})`,
  },
];

export const WEB_INSTEAD = Object.freeze({
  mobile: 'Skrivebordsappen er for datamaskiner',
  missing: (name) => `Ingen skrivebordsapp for ${name} på denne serveren`,
});

// env: { userAgent, platform, maxTouchPoints, isIntelMac }; the browser's own when omitted.
export function detectVisitorOS(env = {}) {
  const nav = globalThis.navigator ?? {};
  const ua = String(env.userAgent ?? nav.userAgent ?? '');
  const platform = String(env.platform ?? nav.platform ?? '');
  const touchPoints = Number(env.maxTouchPoints ?? nav.maxTouchPoints ?? 0);
  const has = (text, words) => words.some((w) => text.includes(w));
  const macPlatform = has(platform, ['Macintosh', 'MacIntel', 'MacPPC', 'Mac68K']);

  // Phones and tablets first: their user agents also name Linux (Android) or Mac OS X (iOS), and
  // an iPad asks for the desktop site as a Mac with a touch screen.
  if (/iPhone|iPad|iPod|Android|Mobile|Tablet/.test(ua) || (macPlatform && touchPoints > 1)) return VISITOR_KINDS.mobile;
  if (macPlatform || ua.includes('Mac OS X')) {
    const intel = typeof env.isIntelMac === 'function' ? env.isIntelMac() : false;
    return intel ? VISITOR_KINDS['mac-intel'] : VISITOR_KINDS['mac-arm'];
  }
  if (has(platform, ['Win32', 'Win64', 'Windows', 'WinCE']) || ua.includes('Windows')) return VISITOR_KINDS.windows;
  if (platform.includes('Linux') || ua.includes('Linux')) {
    return /x86_64|amd64/.test(`${platform} ${ua}`) ? VISITOR_KINDS['linux-amd64'] : VISITOR_KINDS.linux;
  }
  return VISITOR_KINDS.windows;
}

// "26 MB", "4,5 MB", "800 KB": the page's decimal comma, one decimal only where it tells.
export function sizeText(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n < MIB) return `${Math.max(1, Math.round(n / 1024))} KB`;
  const tenths = Math.round((n / MIB) * 10) / 10;
  return tenths < 10 ? `${tenths.toFixed(1).replace('.', ',')} MB` : `${Math.round(n / MIB)} MB`;
}

function versionInName(name) {
  return /[_-]v?([0-9]+(?:\.[0-9]+)+)(?=[_.-])/.exec(name)?.[1] ?? null;
}

function newerFirst(a, b) {
  const pa = (a.version ?? '').split('.').map(Number);
  const pb = (b.version ?? '').split('.').map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pb[i] ?? -1) - (pa[i] ?? -1);
    if (d) return d;
  }
  return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
}

// The manifest's file for one platform, when it names one directly under /downloads/.
function manifestFile(manifest, platform) {
  const url = manifest?.platforms?.[platform]?.url;
  if (typeof url !== 'string') return null;
  const match = /^\/downloads\/([^/?#]+)$/.exec(url);
  if (!match) return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return null;
  }
}

// files: the server's listing ({name, size}); manifest: the update manifest or null. Answers, per
// installer kind that has a file, the one to offer: the manifest's own when it is there (it names
// the latest version), else the newest by the version in its name.
export function availableDownloads(files, manifest) {
  const listed = new Map();
  for (const f of Array.isArray(files) ? files : []) {
    if (f && typeof f.name === 'string' && f.name && Number.isFinite(f.size)) listed.set(f.name, f.size);
  }
  const out = {};
  for (const installer of INSTALLERS) {
    const named = installer.platforms.map((p) => manifestFile(manifest, p)).find((n) => n && listed.has(n));
    let pick;
    if (named) {
      const version = typeof manifest?.version === 'string' ? manifest.version : versionInName(named);
      pick = { name: named, size: listed.get(named), version };
    } else {
      const candidates = [...listed]
        .filter(([name]) => installer.matches(name))
        .map(([name, size]) => ({ name, size, version: versionInName(name) }))
        .sort(newerFirst);
      pick = candidates[0];
    }
    if (pick) out[installer.kind] = { ...pick, kind: installer.kind, url: `/downloads/${encodeURIComponent(pick.name)}` };
  }
  return out;
}

function metaLine(installer, file) {
  const version = file.version ? ` · v${file.version}` : '';
  return `${installer.meta}${version} (${sizeText(file.size)})`;
}

// The suggested button and the chips for one visitor. suggested.url is null when the button
// should open the web client instead: on a phone or tablet, or when nothing fits the device.
export function downloadOffer(visitor, available) {
  const chips = INSTALLERS.filter((i) => available[i.kind]).map((i) => {
    const file = available[i.kind];
    const size = sizeText(file.size);
    return { id: i.chip, url: file.url, text: i.chipText(size), title: i.chipTitle(size) };
  });
  const fitting = visitor.download ? available[visitor.download] : null;
  if (fitting) {
    const installer = INSTALLERS.find((i) => i.kind === fitting.kind);
    return { suggested: { label: `Last ned for ${visitor.name}`, meta: metaLine(installer, fitting), url: fitting.url }, chips };
  }
  const meta = visitor.type === 'mobile' ? WEB_INSTEAD.mobile : WEB_INSTEAD.missing(visitor.name);
  return { suggested: { label: 'Start Web-klient', meta, url: null }, chips };
}
