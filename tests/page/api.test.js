import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sendApiRequest, serviceOrigin, INVALID_REPLY, SERVER_ERROR } from '../../page/app/api.js';

// A fetch that records its call and answers with the given status and body text.
function fakeFetch(status, text) {
  const calls = [];
  const impl = async (url, init) => {
    calls.push({ url, init });
    return { status, ok: status >= 200 && status <= 299, text: async () => text };
  };
  return { impl, calls };
}

test('apiRequest settles by status and body', async () => {
  const cases = [
    { name: 'success with JSON', status: 200, text: '{"user":{"name":"Kari"}}', want: { user: { name: 'Kari' } } },
    { name: 'created', status: 201, text: '{"token":"t"}', want: { token: 't' } },
    { name: 'success with empty body', status: 200, text: '', want: { error: INVALID_REPLY } },
    { name: 'success with HTML', status: 204, text: '<html>', want: { error: INVALID_REPLY } },
    { name: 'success with JSON null', status: 200, text: 'null', want: { error: INVALID_REPLY } },
    { name: 'error text', status: 401, text: '{"error":"Feil e-postadresse eller passord"}', fails: 'Feil e-postadresse eller passord' },
    { name: 'error without text', status: 500, text: '{}', fails: SERVER_ERROR },
    { name: 'error with empty text', status: 400, text: '{"error":""}', fails: SERVER_ERROR },
    { name: 'error whose text is not a string', status: 400, text: '{"error":{"x":1}}', fails: SERVER_ERROR },
    { name: 'error not JSON', status: 502, text: 'Bad Gateway', fails: INVALID_REPLY },
    { name: 'redirect status', status: 302, text: '{}', fails: SERVER_ERROR },
  ];
  for (const c of cases) {
    const { impl } = fakeFetch(c.status, c.text);
    const result = sendApiRequest('/api/x', 'GET', undefined, { fetchImpl: impl });
    if (c.fails) await assert.rejects(result, { message: c.fails }, c.name);
    else assert.deepEqual(await result, c.want, c.name);
  }
});

test('apiRequest sends JSON headers, the bearer token only when there is one, and the body as JSON text', async () => {
  const signedIn = fakeFetch(200, '{}');
  await sendApiRequest('/api/devices', 'POST', { alias: 'PC' }, { token: 'abc', base: 'http://h:1', fetchImpl: signedIn.impl });
  assert.equal(signedIn.calls[0].url, 'http://h:1/api/devices');
  assert.deepEqual(signedIn.calls[0].init, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer abc' },
    body: '{"alias":"PC"}',
  });

  const anonymous = fakeFetch(200, '{}');
  await sendApiRequest('/api/auth/me', undefined, undefined, { fetchImpl: anonymous.impl });
  assert.deepEqual(anonymous.calls[0].init, { method: 'GET', headers: { 'Content-Type': 'application/json' } });
});

test('a request that cannot be made fails with the engine message', async () => {
  const impl = async () => {
    throw new TypeError('Failed to fetch');
  };
  await assert.rejects(sendApiRequest('/api/auth/me', 'GET', undefined, { fetchImpl: impl }), { message: 'Failed to fetch' });
});

test('serviceOrigin maps the signaling URL to the server origin', () => {
  const cases = [
    ['ws://127.0.0.1:8080/ws', 'http://127.0.0.1:8080'],
    ['wss://signal.example.no/ws', 'https://signal.example.no'],
    ['wss://signal.example.no:8443/ws?x=1', 'https://signal.example.no:8443'],
    ['https://example.no/ws', 'https://example.no'],
    ['ftp://example.no/', ''],
    ['not a url', ''],
    [undefined, ''],
  ];
  for (const [input, want] of cases) assert.equal(serviceOrigin(input), want, String(input));
});

test('a refused stored token is reported once per call, only for the token still in use', async () => {
  const { state } = await import('../../page/app/state.js');
  const { apiRequest, onTokenRefused } = await import('../../page/app/api.js');
  const realFetch = globalThis.fetch;
  const cases = [
    { name: 'stored token refused', token: 'old', status: 401, reported: 1 },
    { name: 'no token: a plain refusal', token: '', status: 401, reported: 0 },
    { name: 'forbidden is not a sign-out', token: 'old', status: 403, reported: 0 },
    { name: 'signed in anew while the call ran', token: 'old', status: 401, replacedBy: 'new', reported: 0 },
  ];
  try {
    for (const c of cases) {
      let reported = 0;
      onTokenRefused(() => reported++);
      state.authToken = c.token;
      globalThis.fetch = async () => {
        if (c.replacedBy) state.authToken = c.replacedBy;
        return { status: c.status, text: async () => '{"error":"Nei"}' };
      };
      await assert.rejects(apiRequest('/api/devices'), { message: 'Nei', status: c.status }, c.name);
      assert.equal(reported, c.reported, c.name);
    }
  } finally {
    globalThis.fetch = realFetch;
    state.authToken = '';
    onTokenRefused(() => {});
  }
});
