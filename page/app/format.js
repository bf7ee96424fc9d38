// Display texts shared by the session panels; no DOM here so node can test them.

// The page is Norwegian wherever it runs: a decimal comma and a 24-hour clock, whatever the
// engine's own locale.
const PAGE_LOCALE = 'nb-NO';
const oneDecimal = (n) => n.toFixed(1).replace('.', ',');

export function formatBytes(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${oneDecimal(n / 1024)} KB`;
  return `${oneDecimal(n / 1048576)} MB`;
}

export function unreadBadgeText(count) {
  return count > 9 ? '9+' : String(count);
}

// Counted in code points so an emoji at the cut is never split in half.
export function chatToastText(text) {
  const head = Array.from(String(text ?? '')).slice(0, 32).join('');
  return `Ny melding fra partner: ${head}...`;
}

export function chatMetaText({ timestamp, isMe, senderId }) {
  const time = new Date(timestamp).toLocaleTimeString(PAGE_LOCALE, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  if (!isMe && senderId) return `${String(senderId).slice(0, 7)}.. ${time}`;
  return time;
}

// "wss://relay.example:8443/ws" -> "relay.example:8443"
export function signalingHost(url) {
  return String(url ?? '').replace(/^wss?:\/\//i, '').split('/')[0];
}

// "For mange forsøk. Prøv igjen om 2 minutter." for a lock-out of 61 to 120 seconds.
export function lockoutText(seconds) {
  const s = Math.max(1, Math.ceil(seconds));
  const wait = s < 60 ? `${s} ${s === 1 ? 'sekund' : 'sekunder'}` : minutesText(Math.ceil(s / 60));
  return `For mange forsøk. Prøv igjen om ${wait}.`;
}

function minutesText(m) {
  return `${m} ${m === 1 ? 'minutt' : 'minutter'}`;
}

// Only wss:// is encrypted on the way to the server; the peer link is DTLS-SRTP whatever the
// signaling runs over, so the labels claim no more than that.
export function signalingEncrypted(url) {
  return /^wss:\/\//i.test(String(url ?? ''));
}

export function connectionLabel(url) {
  const how = signalingEncrypted(url) ? 'kryptert (TLS)' : 'ukryptert';
  return `Signalering: ${signalingHost(url)}, ${how} · Skjerm og data: DTLS-SRTP`;
}

export function securityTitle(url) {
  const signaling = signalingEncrypted(url)
    ? 'Signaleringen er kryptert med TLS.'
    : 'Signaleringen er ikke kryptert (ws://).';
  return `${signaling} Skjerm, input og data går kryptert med DTLS-SRTP.`;
}

// "40% (6,4 KB / 16,0 KB)", then the speed and time left once they can be measured.
export function fileProgressText(progress, offset, total, bytesPerSecond, secondsLeft) {
  const base = `${progress}% (${formatBytes(offset || 0)} / ${formatBytes(total)})`;
  if (!(bytesPerSecond > 0)) return base;
  const speed = `${formatBytes(Math.round(bytesPerSecond))}/s`;
  if (!Number.isFinite(secondsLeft)) return `${base} · ${speed}`;
  return `${base} · ${speed} · ${timeLeftText(secondsLeft)}`;
}

export function timeLeftText(seconds) {
  const s = Math.ceil(Math.max(0, seconds));
  if (s < 60) return `${s} s igjen`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${s % 60} s igjen`;
  return `${Math.floor(s / 3600)} t ${Math.floor((s % 3600) / 60)} min igjen`;
}
