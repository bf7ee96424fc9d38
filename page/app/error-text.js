// The engine words its errors in its own language (its DOMException names are the same
// everywhere); the page shows Norwegian. The page's own errors pass through as they are.
const BY_NAME = {
  NotAllowedError: 'Tilgang ble nektet',
  NotReadableError: 'Kunne ikke starte videokilden',
  NotFoundError: 'Fant ingen kilde å ta opp fra',
  OverconstrainedError: 'Fant ingen kilde som passer',
  AbortError: 'Handlingen ble avbrutt',
  InvalidStateError: 'Handlingen kan ikke utføres nå',
  NotSupportedError: 'Støttes ikke her',
  SecurityError: 'Ikke tillatt av sikkerhetshensyn',
  QuotaExceededError: 'Ikke nok lagringsplass',
  NetworkError: 'Nettverksfeil',
  TimeoutError: 'Tidsavbrudd',
  OperationError: 'Handlingen mislyktes',
};

// A failed fetch is a TypeError whose message each engine words differently.
const FETCH_FAILED = /failed to fetch|networkerror when attempting|load failed|fetch failed/i;

export function errorText(err) {
  if (err === null || err === undefined) return 'Ukjent feil';
  if (typeof err !== 'object') return String(err);
  if (Object.hasOwn(BY_NAME, err.name)) return BY_NAME[err.name];
  if (err.name === 'TypeError' && FETCH_FAILED.test(err.message)) return 'Fikk ikke kontakt med serveren';
  return err.message || String(err);
}
