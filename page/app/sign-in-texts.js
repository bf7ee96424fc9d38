// How one sign-in of the account reads in the list of signed-in devices. No DOM here, so node can
// test it.

const PAGE_LOCALE = 'nb-NO';

const SYSTEMS = [
  [/iPhone|iPod/, 'iPhone'],
  [/iPad/, 'iPad'],
  [/Android/, 'Android'],
  [/Windows/, 'Windows'],
  [/Mac OS X|Macintosh/, 'macOS'],
  [/CrOS/, 'ChromeOS'],
  [/Linux|X11/, 'Linux'],
];
// First match wins: Edge and Opera name Chrome too, Chrome names Safari, the app's engine names Chrome.
const PROGRAMS = [
  [/QtWebEngine/, 'Skarvo-appen'],
  [/Edg\//, 'Edge'],
  [/OPR\//, 'Opera'],
  [/Firefox\//, 'Firefox'],
  [/Chrom(e|ium)\//, 'Chrome'],
  [/Safari\//, 'Safari'],
];
const firstMatch = (table, text) => table.find(([pattern]) => pattern.test(text))?.[1] ?? null;

// From the User-Agent the server kept: the program and the system, in the page's words.
export function signInLabel(userAgent) {
  const ua = String(userAgent ?? '');
  if (!ua.trim()) return 'Ukjent enhet';
  const program = firstMatch(PROGRAMS, ua);
  const system = firstMatch(SYSTEMS, ua);
  if (program && system) return `${program} på ${system}`;
  return program ?? system ?? Array.from(ua).slice(0, 60).join('');
}

function dateText(unixSeconds) {
  return new Date(unixSeconds * 1000).toLocaleString(PAGE_LOCALE, {
    day: 'numeric',
    month: 'short',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  });
}

// "Logget inn 4. jan. 2027, 20:15 · utløper 3. feb. 2027, 20:15"; sign-ins made before the server
// kept the time have none.
export function signInTimes({ createdAt, expiresAt } = {}) {
  const parts = [];
  parts.push(Number.isFinite(createdAt) ? `Logget inn ${dateText(createdAt)}` : 'Innloggingstid ukjent');
  if (Number.isFinite(expiresAt)) parts.push(`utløper ${dateText(expiresAt)}`);
  return parts.join(' · ');
}
