// Text from the partner that the page shows as a name: characters that change how it reads
// without being seen go. Bidirectional controls make "Faktura-\u202Efdp.exe" read as
// "Faktura-exe.pdf"; zero-width characters hide what tells two names apart.
const INVISIBLE_FORMATTING = /[\u061C\u180E\u200B-\u200F\u202A-\u202E\u2060-\u2064\u2066-\u2069\uFEFF]/g;

export function removeInvisibleFormatting(text) {
  return String(text ?? '').replace(INVISIBLE_FORMATTING, '');
}
