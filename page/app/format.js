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
  return String(url ?? '').replace(/^wss?:\/\//, '').split('/')[0];
}

export function connectionLabel(url) {
  return `Sikker tilkobling: ${signalingHost(url)} (TLS 1.3 / DTLS-SRTP)`;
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
