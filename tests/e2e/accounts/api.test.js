// The account and device API of the real skarvo-server on loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir, stat } from 'node:fs/promises';
import path from 'node:path';
import {
  api, registerSignaling, registerUser, uniqueEmail, waitFor,
} from './server.js';
import { startServer } from '../support/server.js';

let dataDir;
let server;
let origin;

before(async () => {
  server = await startServer();
  dataDir = server.dataDir;
  origin = server.origin;
});

after(async () => {
  await server?.close();
});

test('register, duplicate e-mail, sign in right and wrong, me', async () => {
  const email = uniqueEmail('kari');
  const reg = await api(origin, 'POST', '/api/auth/register', {
    body: { name: 'Kari Nordmann', email, password: 'riktig-passord' },
  });
  assert.equal(reg.status, 201);
  assert.equal(typeof reg.body.token, 'string');
  assert.deepEqual({ name: reg.body.user.name, email: reg.body.user.email }, { name: 'Kari Nordmann', email });

  const dup = await api(origin, 'POST', '/api/auth/register', {
    body: { name: 'Kari 2', email: email.toUpperCase(), password: 'annet-passord' },
  });
  assert.equal(dup.status, 409);
  assert.equal(dup.body.error, 'Kontoen kunne ikke opprettes med denne e-postadressen. Har du allerede en konto, logg inn.');

  const ok = await api(origin, 'POST', '/api/auth/login', { body: { email, password: 'riktig-passord' } });
  assert.equal(ok.status, 200);
  assert.notEqual(ok.body.token, reg.body.token);
  const wrong = await api(origin, 'POST', '/api/auth/login', { body: { email, password: 'galt-passord' } });
  assert.equal(wrong.status, 401);
  assert.equal(wrong.body.error, 'Feil e-postadresse eller passord');

  for (const token of [reg.body.token, ok.body.token]) {
    const me = await api(origin, 'GET', '/api/auth/me', { token });
    assert.equal(me.status, 200);
    assert.equal(me.body.user.email, email);
  }
  const forged = await api(origin, 'GET', '/api/auth/me', { token: 'A'.repeat(43) });
  assert.equal(forged.status, 401);
  assert.equal(forged.body.error, 'Innloggingen er ugyldig eller utløpt. Logg inn på nytt.');
  const none = await api(origin, 'GET', '/api/auth/me');
  assert.equal(none.status, 401);
  assert.equal(none.body.error, 'Du må logge inn først');
});

test('the server checks e-mail and password rules itself', async () => {
  const cases = [
    [{ name: 'A', email: 'ikke-en-adresse', password: '12345678' }, 'Ugyldig e-postadresse'],
    [{ name: 'A', email: uniqueEmail(), password: '1234567' }, 'Passordet må være minst 8 tegn'],
    [{ name: ' ', email: uniqueEmail(), password: '12345678' }, 'Navn må fylles ut'],
  ];
  for (const [body, error] of cases) {
    const r = await api(origin, 'POST', '/api/auth/register', { body });
    assert.equal(r.status, 400, error);
    assert.equal(r.body.error, error);
  }
  const notJson = await api(origin, 'POST', '/api/auth/register', { body: 'name=A' });
  assert.equal(notJson.status, 400);
  assert.equal(notJson.body.error, 'Ugyldig forespørsel: forventet et JSON-objekt');
});

test('repeated failed sign-ins are refused for a while', async () => {
  const { email, password } = await registerUser(origin);
  for (let i = 0; i < 5; i++) {
    const r = await api(origin, 'POST', '/api/auth/login', { body: { email, password: `feil-${i}` } });
    assert.equal(r.status, 401);
  }
  const blocked = await api(origin, 'POST', '/api/auth/login', { body: { email, password } });
  assert.equal(blocked.status, 429);
  assert.equal(blocked.body.error, 'For mange mislykkede innloggingsforsøk. Vent litt og prøv igjen.');
});

test('tokens expire after the configured lifetime', async () => {
  const shortLived = await startServer({ args: ['--token-lifetime', '2'] });
  try {
    const { token } = await registerUser(shortLived.origin);
    assert.equal((await api(shortLived.origin, 'GET', '/api/auth/me', { token })).status, 200);
    await new Promise((r) => setTimeout(r, 3000));
    const expired = await api(shortLived.origin, 'GET', '/api/auth/me', { token });
    assert.equal(expired.status, 401);
    assert.equal(expired.body.error, 'Innloggingen er ugyldig eller utløpt. Logg inn på nytt.');
    assert.equal((await api(shortLived.origin, 'GET', '/api/devices', { token })).status, 401);
  } finally {
    await shortLived.close();
  }
});

test('registrations from one address are limited to --registrations-per-hour', async () => {
  const limited = await startServer({ args: ['--registrations-per-hour', '2'] });
  try {
    await registerUser(limited.origin);
    await registerUser(limited.origin);
    const third = await api(limited.origin, 'POST', '/api/auth/register', { body: { name: 'Tredje', email: uniqueEmail(), password: 'hemmelig-passord' } });
    assert.equal(third.status, 429);
    assert.equal(third.body.error, 'For mange registreringer fra denne adressen. Prøv igjen senere.');
  } finally {
    await limited.close();
  }
});

test('devices are added, listed and deleted, and another account cannot touch them', async () => {
  const owner = await registerUser(origin);
  const other = await registerUser(origin);
  const empty = await api(origin, 'GET', '/api/devices', { token: owner.token });
  assert.deepEqual(empty.body, { devices: [] });

  const clear = await api(origin, 'POST', '/api/devices', {
    token: owner.token,
    body: { deviceId: '582 194 301', alias: 'Kontor-PC', platform: 'Windows', permanentPassword: 'fast-passord' },
  });
  assert.equal(clear.status, 400, 'a password the server could read is not taken');
  const box = 'v1:q83vEjRWeJCrzN7w:c2VhbGVkIG9uIHRoZSB1c2VyJ3MgZGV2aWNl';
  const added = await api(origin, 'POST', '/api/devices', {
    token: owner.token,
    body: { deviceId: '582 194 301', alias: 'Kontor-PC', platform: 'Windows', passwordBox: box },
  });
  assert.equal(added.status, 201);
  const id = added.body.device.id;
  await api(origin, 'POST', '/api/devices', {
    token: owner.token,
    body: { deviceId: '111 222 333', alias: 'Server', platform: 'Linux', permanentPassword: '' },
  });

  const list = await api(origin, 'GET', '/api/devices', { token: owner.token });
  assert.equal(list.status, 200);
  assert.deepEqual(list.body.devices[0], {
    id, deviceId: '582 194 301', alias: 'Kontor-PC', platform: 'Windows', isOnline: false,
    hasPermanentPassword: false, permanentPassword: '', passwordBox: box,
  });
  assert.equal(list.body.devices[1].hasPermanentPassword, false);

  const foreign = await api(origin, 'DELETE', `/api/devices/${id}`, { token: other.token });
  assert.equal(foreign.status, 404);
  assert.equal(foreign.body.error, 'Enheten finnes ikke');
  assert.deepEqual((await api(origin, 'GET', '/api/devices', { token: other.token })).body, { devices: [] });
  assert.equal((await api(origin, 'DELETE', `/api/devices/${id}`)).status, 401);

  assert.equal((await api(origin, 'DELETE', `/api/devices/${id}`, { token: owner.token })).status, 200);
  const after = await api(origin, 'GET', '/api/devices', { token: owner.token });
  assert.deepEqual(after.body.devices.map((d) => d.alias), ['Server']);
  assert.equal((await api(origin, 'DELETE', `/api/devices/${id}`, { token: owner.token })).status, 404);

  const bad = await api(origin, 'POST', '/api/devices', { token: owner.token, body: { deviceId: '582 194 30', alias: 'X' } });
  assert.equal(bad.status, 400);
  assert.equal(bad.body.error, 'Ugyldig enhets-ID: oppgi 9 siffer');
});

test('isOnline follows a real signaling registration', async () => {
  const { token } = await registerUser(origin);
  const { ws, id } = await registerSignaling(server.port);
  try {
    assert.match(id, /^\d{3} \d{3} \d{3}$/);
    // Saved without spaces: the match is on the digits only.
    await api(origin, 'POST', '/api/devices', { token, body: { deviceId: id.replace(/ /g, ''), alias: 'Vert' } });
    const online = await api(origin, 'GET', '/api/devices', { token });
    assert.equal(online.body.devices[0].isOnline, true);
  } finally {
    ws.close();
  }
  await waitFor(async () => (await api(origin, 'GET', '/api/devices', { token })).body.devices[0].isOnline === false, {
    what: 'the device to go offline',
  });
});

test('SQL-shaped input is stored and returned literally', async () => {
  const name = "Robert'); DROP TABLE accounts;--";
  const password = "' OR ''='";
  const email = `o'brien-${Date.now()}@example.no`;
  const { token } = await registerUser(origin, { name, email, password });
  assert.equal((await api(origin, 'POST', '/api/auth/login', { body: { email, password: "x' OR '1'='1" } })).status, 401);
  assert.equal((await api(origin, 'POST', '/api/auth/login', { body: { email, password } })).status, 200);
  const alias = "x' OR '1'='1'; DELETE FROM devices; --";
  await api(origin, 'POST', '/api/devices', {
    token, body: { deviceId: '582194301', alias, platform: 'Linux"; --' },
  });
  const me = await api(origin, 'GET', '/api/auth/me', { token });
  assert.equal(me.body.user.name, name);
  const [device] = (await api(origin, 'GET', '/api/devices', { token })).body.devices;
  assert.deepEqual([device.alias, device.platform], [alias, 'Linux"; --']);
});

test('the desktop app origin may call the API across origins', async () => {
  const preflight = await fetch(`${origin}/api/devices`, {
    method: 'OPTIONS',
    headers: { Origin: 'skarvo://app', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' },
  });
  assert.equal(preflight.status, 204);
  assert.equal(preflight.headers.get('access-control-allow-origin'), 'skarvo://app');
  assert.match(preflight.headers.get('access-control-allow-headers'), /Authorization/i);
  const me = await api(origin, 'GET', '/api/auth/me', { headers: { Origin: 'skarvo://app' } });
  assert.equal(me.headers.get('access-control-allow-origin'), 'skarvo://app');
  const elsewhere = await api(origin, 'GET', '/api/auth/me', { headers: { Origin: 'http://evil.example' } });
  assert.equal(elsewhere.headers.get('access-control-allow-origin'), null);
});

test('secrets at rest: key file private, no permanent password or token in the database files', async () => {
  const { token } = await registerUser(origin);
  const secret = `klartekst-${Date.now()}`;
  const refused = await api(origin, 'POST', '/api/devices', { token, body: { deviceId: '999888777', alias: 'Hemmelig', permanentPassword: secret } });
  assert.equal(refused.status, 400, 'only a box from the user\'s device is stored');
  const key = await stat(path.join(dataDir, 'accounts.key'));
  assert.equal(key.mode & 0o777, 0o600);
  assert.equal(key.size, 32);
  for (const file of await readdir(dataDir)) {
    if (!file.startsWith('accounts.sqlite3')) continue;
    const bytes = await readFile(path.join(dataDir, file));
    assert.equal(bytes.includes(secret), false, file);
    assert.equal(bytes.includes(token), false, file);
  }
});

test('the database survives kill -9 during writes', async () => {
  const victim = await startServer();
  try {
    // Four writers keep saving devices, each into its own account (an account takes only so many
    // new devices an hour); the server is killed while they are busy.
    const users = await Promise.all([0, 1, 2, 3].map(() => registerUser(victim.origin)));
    const acknowledged = users.map(() => []);
    let stop = false;
    const writers = users.map(async ({ token }, w) => {
      for (let i = 0; !stop; i++) {
        const deviceId = String(100000000 + w * 1000000 + i);
        let r;
        try {
          r = await api(victim.origin, 'POST', '/api/devices', { token, body: { deviceId, alias: `Maskin ${deviceId}` } });
        } catch {
          return; // the connection died with the server
        }
        if (r.status !== 201) return;
        acknowledged[w].push(deviceId);
      }
    });
    await waitFor(() => acknowledged.flat().length >= 40, { what: 'writes to be acknowledged', timeoutMs: 30000 });
    await victim.kill();
    stop = true;
    await Promise.all(writers);

    await victim.restart();
    for (const [w, { email, password }] of users.entries()) {
      const login = await api(victim.origin, 'POST', '/api/auth/login', { body: { email, password } });
      assert.equal(login.status, 200);
      const stored = new Set((await api(victim.origin, 'GET', '/api/devices', { token: login.body.token })).body.devices.map((d) => d.deviceId));
      const lost = acknowledged[w].filter((id) => !stored.has(id));
      assert.deepEqual(lost, [], 'every acknowledged write is still there');
    }
    const later = await registerUser(victim.origin);
    assert.equal((await api(victim.origin, 'POST', '/api/devices', { token: later.token, body: { deviceId: '123123123', alias: 'Etterpå' } })).status, 201);
  } finally {
    await victim.close();
  }
});

test('sign-ins are listed by the program that made them, and end at sign-out or a password change', async () => {
  const { email, password, token } = await registerUser(origin);
  const second = await api(origin, 'POST', '/api/auth/login', { body: { email, password }, headers: { 'User-Agent': 'Testleser/2.0 (Linux)' } });
  assert.equal(second.status, 200);
  const listed = await api(origin, 'GET', '/api/auth/sessions', { token });
  assert.equal(listed.status, 200);
  assert.deepEqual(listed.body.sessions.map((s) => [s.label, s.current]).sort(), [['Testleser/2.0 (Linux)', false], ['node', true]]);

  assert.equal((await api(origin, 'POST', '/api/auth/logout', { token: second.body.token })).status, 204);
  assert.equal((await api(origin, 'GET', '/api/auth/me', { token: second.body.token })).status, 401);

  const changed = await api(origin, 'POST', '/api/auth/password', { token, body: { currentPassword: password, newPassword: 'helt-nytt-passord' } });
  assert.equal(changed.status, 200);
  assert.equal((await api(origin, 'GET', '/api/auth/me', { token })).status, 401, 'the old token is revoked');
  assert.equal((await api(origin, 'GET', '/api/auth/me', { token: changed.body.token })).status, 200);
});
