// The account API client: one JSON request carrying the stored bearer token.
import { state } from './state.js';
import { isDesktopApp } from './environment.js';

export const INVALID_REPLY = 'Ugyldig svar fra server';
export const SERVER_ERROR = 'Serverfeil';

// The product's server behind a signaling URL: ws→http, wss→https, same host and port.
export function serviceOrigin(signalingUrl) {
  try {
    const url = new URL(String(signalingUrl ?? ''));
    const scheme = { 'ws:': 'http:', 'wss:': 'https:', 'http:': 'http:', 'https:': 'https:' }[url.protocol];
    return scheme ? `${scheme}//${url.host}` : '';
  } catch {
    return '';
  }
}

// The desktop app's own origin serves no API, so it talks to the server it signals through;
// a browser page came from that server and stays same-origin.
export function productServerOrigin() {
  if (isDesktopApp) return serviceOrigin(state.signalingUrl);
  return globalThis.location?.origin ?? '';
}

export function apiBase() {
  return isDesktopApp ? serviceOrigin(state.signalingUrl) : '';
}

// A body that is not a JSON object counts as {error: INVALID_REPLY}.
function parseReply(text) {
  try {
    const value = JSON.parse(text);
    if (value !== null && typeof value === 'object') return value;
  } catch {
    /* not JSON */
  }
  return { error: INVALID_REPLY };
}

export async function sendApiRequest(path, method = 'GET', body = undefined, options = {}) {
  const { token = '', base = '', fetchImpl = globalThis.fetch } = options;
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const init = { method, headers };
  if (body !== undefined && body !== null) init.body = JSON.stringify(body);
  const res = await fetchImpl(`${base}${path}`, init);
  const data = parseReply(await res.text());
  if (res.status < 200 || res.status > 299) {
    const message = typeof data.error === 'string' && data.error ? data.error : SERVER_ERROR;
    const err = new Error(message);
    err.status = res.status;
    throw err;
  }
  return data;
}

let tokenRefused = () => {};

// Called once the server refuses the stored token: it was signed out elsewhere or expired.
export function onTokenRefused(handler) {
  tokenRefused = handler;
}

export async function apiRequest(path, method = 'GET', body = undefined) {
  const token = state.authToken;
  try {
    return await sendApiRequest(path, method, body, { token, base: apiBase() });
  } catch (err) {
    if (token && err.status === 401 && state.authToken === token) tokenRefused();
    throw err;
  }
}
