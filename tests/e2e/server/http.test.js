import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { serverBinary, startServer } from '../support/server.js';
import { sourceDir } from '../support/paths.js';
import { tlsArgs } from '../support/tls.js';
import { spawnSync } from 'node:child_process';
import WebSocket from 'ws';

const indexHtml = readFileSync(path.join(sourceDir, 'page', 'index.html'));

// A raw request, so paths like /downloads/../x reach the server exactly as written.
function get(server, target, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: server.port, path: target, method, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

function tempDir(prefix) { return mkdtempSync(path.join(tmpdir(), prefix)); }

// Writes `text` as is and returns every byte the server sends until it closes.
function rawExchange(server, text, { endAfterWrite = true } = {}) {
  return new Promise((resolve, reject) => {
    const socket = connect(server.port, '127.0.0.1', () => (endAfterWrite ? socket.end(text) : socket.write(text)));
    const chunks = [];
    socket.on('data', (c) => chunks.push(c));
    socket.on('error', reject);
    socket.on('close', () => resolve(Buffer.concat(chunks).toString('latin1')));
  });
}

test('the page, /healthz and /config.js', async (t) => {
  const server = await startServer({ t });

  await t.test('page paths follow the page path rule', async () => {
    for (const target of ['/', '/index.html', '/index', '/?app=desktop', '/index.html#app', '/no/such/page', '/%69ndex.html']) {
      const res = await get(server, target);
      assert.equal(res.status, 200, target);
      assert.match(res.headers['content-type'], /^text\/html/, target);
      assert.deepEqual(res.body, indexHtml, target);
    }
  });

  await t.test('Brotli as stored when the client accepts it, otherwise expanded', async () => {
    const br = await get(server, '/', { headers: { 'accept-encoding': 'gzip, br' } });
    assert.equal(br.headers['content-encoding'], 'br');
    assert.deepEqual(brotliDecompressSync(br.body), indexHtml);
    const refused = await get(server, '/', { headers: { 'accept-encoding': 'br;q=0, gzip' } });
    assert.equal(refused.headers['content-encoding'], undefined);
    assert.deepEqual(refused.body, indexHtml);
  });

  await t.test('HEAD carries the length but no body; other methods are refused', async () => {
    const head = await get(server, '/', { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(Number(head.headers['content-length']), indexHtml.length);
    assert.equal(head.body.length, 0);
    assert.equal((await get(server, '/', { method: 'POST' })).status, 405);
  });

  await t.test('/healthz', async () => {
    const res = await get(server, '/healthz');
    assert.equal(res.status, 200);
    assert.equal(String(res.body), 'ok');
  });

  await t.test('/config.js names this server\'s /ws, from a valid Host header only', async () => {
    const cases = [
      [{}, `ws://127.0.0.1:${server.port}/ws`],
      [{ host: 'support.example.net:8443' }, 'ws://support.example.net:8443/ws'],
      [{ host: '[::1]:9000' }, 'ws://[::1]:9000/ws'],
      [{ host: 'evil.example";alert(1);//' }, `ws://127.0.0.1:${server.port}/ws`],
      [{ host: 'a</script><script>x' }, `ws://127.0.0.1:${server.port}/ws`],
    ];
    for (const [headers, url] of cases) {
      const res = await get(server, '/config.js', { headers });
      assert.equal(res.status, 200);
      assert.match(res.headers['content-type'], /^text\/javascript/);
      assert.equal(res.headers['cache-control'], 'no-store');
      const [first, second, rest] = String(res.body).split('\n');
      assert.equal(first, `export const defaultSignalingUrl = ${JSON.stringify(url)};`);
      assert.match(second, /^export const manifestKey = "[A-Za-z0-9+/]{43}=";$/);
      assert.equal(rest, '');
    }
  });

  await t.test('/ws without an upgrade, and an upgrade elsewhere', async () => {
    assert.equal((await get(server, '/ws')).status, 426);
    const res = await get(server, '/other', { headers: { connection: 'Upgrade', upgrade: 'websocket', 'sec-websocket-version': '13', 'sec-websocket-key': 'dGhlIHNhbXBsZSBub25jZQ==' } });
    assert.equal(res.status, 404);
  });
});

test('/config.js uses the public URL when one is set', async (t) => {
  for (const [publicUrl, expected] of [['https://support.example.net', 'wss://support.example.net/ws'], ['http://10.1.2.3:8080/skarvo/', 'ws://10.1.2.3:8080/skarvo/ws']]) {
    const server = await startServer({ t, args: ['--public-url', publicUrl] });
    const res = await get(server, '/config.js', { headers: { host: 'other.example' } });
    assert.match(String(res.body), new RegExp(`"${expected.replace(/[.[\]/]/g, '\\$&')}"`));
  }
  const bad = spawnSync(serverBinary, ['--host', '127.0.0.1', '--port', '0', '--data-dir', tempDir('skarvo-bad-'), '--public-url', 'javascript:alert(1)'], { encoding: 'utf8', timeout: 5000 });
  assert.equal(bad.status, 1);
  assert.match(bad.stdout + bad.stderr, /public-url/);
});

test('update manifest', async (t) => {
  await t.test('404 when none is configured', async () => {
    const server = await startServer({ t });
    const res = await get(server, '/updates/latest.json');
    assert.equal(res.status, 404);
    assert.ok(JSON.parse(res.body).error);
  });

  await t.test('served without caching, with CORS for the app origin only, and reloaded on change', async () => {
    const dir = tempDir('skarvo-manifest-');
    const file = path.join(dir, 'latest.json');
    writeFileSync(file, JSON.stringify({ version: '1.2.0', notes: 'Raskere tilkobling.', url: 'x' }));
    const server = await startServer({ t, args: ['--manifest', file] });
    const res = await get(server, '/updates/latest.json', { headers: { origin: 'skarvo://app' } });
    assert.equal(res.status, 200);
    assert.equal(res.headers['cache-control'], 'no-store');
    assert.equal(res.headers['access-control-allow-origin'], 'skarvo://app');
    assert.deepEqual(JSON.parse(res.body), { version: '1.2.0', notes: 'Raskere tilkobling.', url: 'x' });
    const foreign = await get(server, '/updates/latest.json', { headers: { origin: 'https://evil.example' } });
    assert.equal(foreign.headers['access-control-allow-origin'], undefined);
    const preflight = await get(server, '/updates/latest.json', { method: 'OPTIONS', headers: { origin: 'skarvo://app', 'access-control-request-method': 'GET' } });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers['access-control-allow-origin'], 'skarvo://app');

    // A valid edit is picked up; a broken one leaves the last good copy in place.
    await new Promise((r) => setTimeout(r, 20));
    writeFileSync(file, JSON.stringify({ version: '1.3.0' }));
    assert.equal(JSON.parse((await get(server, '/updates/latest.json')).body).version, '1.3.0');
    await new Promise((r) => setTimeout(r, 20));
    writeFileSync(file, '{ broken');
    assert.equal(JSON.parse((await get(server, '/updates/latest.json')).body).version, '1.3.0');
  });

  await t.test('signed by the server\'s key, carrying the SHA-256 of each installer it names', async () => {
    const { createHash, createPublicKey, verify } = await import('node:crypto');
    const dir = tempDir('skarvo-signed-');
    const downloads = path.join(dir, 'downloads');
    mkdirSync(downloads);
    writeFileSync(path.join(downloads, 'skarvo_1.2.0_amd64.deb'), 'the package');
    const file = path.join(dir, 'latest.json');
    writeFileSync(file, JSON.stringify({ version: '1.2.0', platforms: {
      'linux-amd64': { url: '/downloads/skarvo_1.2.0_amd64.deb' },
      elsewhere: { url: 'https://example.com/x.deb' },
      missing: { url: '/downloads/none.deb' },
    } }));
    const dataDir = path.join(dir, 'data');
    const server = await startServer({ t, dataDir, args: ['--manifest', file, '--downloads-dir', downloads] });
    const sha = (text) => createHash('sha256').update(text).digest('hex');
    const keyOf = async () => /export const manifestKey = "([A-Za-z0-9+/]{43}=)";/.exec((await get(server, '/config.js')).body.toString())[1];
    const key = await keyOf();
    const checked = async () => {
      const res = await get(server, '/updates/latest.json', { headers: { origin: 'skarvo://app' } });
      const publicKey = createPublicKey({ key: Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), Buffer.from(key, 'base64')]), format: 'der', type: 'spki' });
      assert.ok(verify(null, res.body, publicKey, Buffer.from(res.headers['x-skarvo-signature'], 'base64')), 'the signature fits the body');
      assert.match(res.headers['access-control-expose-headers'], /X-Skarvo-Signature/i);
      return JSON.parse(res.body);
    };
    const manifest = await checked();
    assert.equal(manifest.platforms['linux-amd64'].sha256, sha('the package'));
    assert.equal(manifest.platforms.elsewhere.sha256, undefined);
    assert.equal(manifest.platforms.missing.sha256, undefined);
    assert.match(server.log(), new RegExp(`update manifest signed with Ed25519 public key ${key.replace(/[+/]/g, '\\$&')}`));

    // A replaced installer gets its new hash; the key lasts across restarts.
    await new Promise((r) => setTimeout(r, 20));
    writeFileSync(path.join(downloads, 'skarvo_1.2.0_amd64.deb'), 'the fixed package');
    assert.equal((await checked()).platforms['linux-amd64'].sha256, sha('the fixed package'));
    await server.restart();
    assert.equal(await keyOf(), key);
    assert.equal(statSync(path.join(dataDir, 'manifest-signing.key')).mode & 0o077, 0);
  });

  await t.test('an invalid manifest stops the server at start, saying why', async () => {
    const dir = tempDir('skarvo-manifest-');
    for (const [content, why] of [['{ nope', /not valid JSON/], ['[]', /object/], ['{"notes":"x"}', /version/], ['{"version":"v1"}', /numbers separated by dots/], ['{"version":"1.0","notes":3}', /notes/]]) {
      const file = path.join(dir, 'latest.json');
      writeFileSync(file, content);
      const run = spawnSync(serverBinary, ['--host', '127.0.0.1', '--port', '0', '--data-dir', dir, '--manifest', file], { encoding: 'utf8', timeout: 5000 });
      assert.equal(run.status, 1, content);
      assert.match(run.stdout + run.stderr, why, content);
    }
  });
});

test('downloads are streamed from their directory and nothing outside it', async (t) => {
  const root = tempDir('skarvo-dl-');
  const dir = path.join(root, 'downloads');
  mkdirSync(path.join(dir, 'mac'), { recursive: true });
  const installer = Buffer.alloc(3 * 1024 * 1024 + 17, 7);
  writeFileSync(path.join(dir, 'Vandrel-Fjernhjelp-Windows.exe'), installer);
  writeFileSync(path.join(dir, 'mac', 'Vandrel-Fjernhjelp-macOS.dmg'), 'dmg');
  writeFileSync(path.join(dir, 'Vandrel-Fjernhjelp-host=a.b,key=AAAA+B=.exe'), 'keyed');
  writeFileSync(path.join(root, 'secret.txt'), 'top secret');
  symlinkSync(path.join(root, 'secret.txt'), path.join(dir, 'escape.exe'));
  symlinkSync(root, path.join(dir, 'up'));
  symlinkSync(path.join(dir, 'mac', 'Vandrel-Fjernhjelp-macOS.dmg'), path.join(dir, 'inside-link.dmg'));
  const server = await startServer({ t, args: ['--downloads-dir', dir] });

  const ok = await get(server, '/downloads/Vandrel-Fjernhjelp-Windows.exe');
  assert.equal(ok.status, 200);
  assert.deepEqual(ok.body, installer);
  assert.equal(ok.headers['content-type'], 'application/octet-stream');
  assert.match(ok.headers['content-disposition'], /^attachment; filename="Vandrel-Fjernhjelp-Windows\.exe"/);

  for (const [target, body] of [
    ['/downloads/mac/Vandrel-Fjernhjelp-macOS.dmg', 'dmg'],
    ['/downloads/Vandrel-Fjernhjelp-host=a.b,key=AAAA+B=.exe', 'keyed'],
    ['/downloads/Vandrel-Fjernhjelp-host%3Da.b%2Ckey%3DAAAA%2BB%3D.exe', 'keyed'],
    ['/downloads/inside-link.dmg', 'dmg'],
  ]) {
    const res = await get(server, target);
    assert.equal(res.status, 200, target);
    assert.equal(String(res.body), body, target);
  }

  const head = await get(server, '/downloads/Vandrel-Fjernhjelp-Windows.exe', { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(Number(head.headers['content-length']), installer.length);
  assert.equal(head.body.length, 0);

  for (const target of [
    '/downloads/../secret.txt', '/downloads/%2e%2e/secret.txt', '/downloads/%2E%2E%2Fsecret.txt',
    '/downloads/mac/../../secret.txt', '/downloads/..%2f..%2fsecret.txt', '/downloads/%2fetc%2fpasswd',
    '/downloads//etc/passwd', '/downloads/escape.exe', '/downloads/up/secret.txt',
    '/downloads/mac', '/downloads/mac/', '/downloads/nope.exe', '/downloads/%00', '/downloads/..%5csecret.txt',
    '/downloads/./Vandrel-Fjernhjelp-Windows.exe',
  ]) {
    const res = await get(server, target);
    assert.equal(res.status, 404, target);
    assert.doesNotMatch(String(res.body), /top secret/, target);
  }

  writeFileSync(path.join(dir, '.partial-upload.deb'), 'half');
  const listing = await get(server, '/downloads/');
  assert.equal(listing.status, 200);
  assert.match(listing.headers['content-type'], /^application\/json/);
  assert.deepEqual(JSON.parse(listing.body), { files: [
    { name: 'Vandrel-Fjernhjelp-Windows.exe', size: installer.length },
    { name: 'Vandrel-Fjernhjelp-host=a.b,key=AAAA+B=.exe', size: 5 },
    { name: 'inside-link.dmg', size: 3 },
  ] }, 'the files a request gets, at the top only: no folder, no link out, nothing hidden');
});

test('downloads answer 404 and list nothing when no directory is configured', async (t) => {
  const server = await startServer({ t });
  assert.equal((await get(server, '/downloads/Vandrel-Fjernhjelp-Windows.exe')).status, 404);
  const listing = await get(server, '/downloads/');
  assert.equal(listing.status, 200);
  assert.deepEqual(JSON.parse(listing.body), { files: [] });
});

test('/api/ answers HEAD without a body, like every other route', async (t) => {
  const server = await startServer({ t });
  for (const target of ['/api/auth/me', '/api/no-such-endpoint']) {
    // The sending side stays open: a client that hangs up is taken as gone and its API work dropped.
    const raw = await rawExchange(server, `HEAD ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`, { endAfterWrite: false });
    const [head, body] = raw.split('\r\n\r\n');
    assert.match(head, /^HTTP\/1\.1 40[45] /, target);
    assert.ok(Number(/content-length: (\d+)/i.exec(head)[1]) > 0, target);
    assert.equal(body, '', target);
  }
});

test('a request body above the limit is refused from its header, before it is sent', async (t) => {
  const server = await startServer({ t });
  const raw = await rawExchange(server,
    'POST /api/auth/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n' +
    `Content-Length: ${1024 * 1024}\r\n\r\n{"name":`, { endAfterWrite: false });
  assert.match(raw, /^HTTP\/1\.1 413 /);
});

test('pages carry a Content-Security-Policy that forbids framing', async (t) => {
  const server = await startServer({ t });
  const res = await get(server, '/');
  assert.match(res.headers['content-security-policy'], /frame-ancestors 'none'/);
  assert.equal(res.headers['x-frame-options'], 'DENY');
  assert.equal((await get(server, '/style.css')).headers['content-security-policy'], undefined);
});

test('what the server writes is readable by its own user only', async (t) => {
  const base = tempDir('skarvo-umask-');
  const dataDir = path.join(base, 'data');
  await startServer({ t, args: ['--data-dir', dataDir] });
  for (const file of [dataDir, path.join(dataDir, 'accounts.sqlite3'), path.join(dataDir, 'accounts.key')]) {
    assert.equal(statSync(file).mode & 0o077, 0, file);
  }
});

test('/api/ answers JSON with CORS for the app origin only', async (t) => {
  const server = await startServer({ t });
  const res = await get(server, '/api/no-such-endpoint', { headers: { origin: 'skarvo://app' } });
  assert.equal(res.status, 404);
  assert.ok(JSON.parse(res.body).error);
  assert.equal(res.headers['access-control-allow-origin'], 'skarvo://app');
  const preflight = await get(server, '/api/devices', { method: 'OPTIONS', headers: { origin: 'skarvo://app', 'access-control-request-method': 'POST', 'access-control-request-headers': 'authorization, content-type' } });
  assert.equal(preflight.status, 204);
  assert.match(preflight.headers['access-control-allow-headers'], /Authorization/);
  const foreign = await get(server, '/api/devices', { method: 'OPTIONS', headers: { origin: 'https://evil.example' } });
  assert.equal(foreign.headers['access-control-allow-origin'], undefined);
});

// Resolves to the HTTP status the upgrade got: 101 when the socket opened.
function upgradeStatus(server, origin) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(server.wsUrl, origin === undefined ? {} : { origin });
    ws.once('open', () => { ws.terminate(); resolve(101); });
    ws.once('unexpected-response', (req, res) => { req.destroy(); resolve(res.statusCode); });
    ws.once('error', reject);
  });
}

test('/ws takes the app, pages of its own origin and configured origins; other sites are refused', async (t) => {
  const server = await startServer({ t, args: ['--public-url', 'https://support.example.com', '--allowed-origin', 'https://portal.example.no'] });
  const cases = [
    ['no Origin (programs that are not browsers)', undefined, 101],
    ['the app', 'skarvo://app', 101],
    ['the page as served, by its Host', `http://127.0.0.1:${server.port}`, 101],
    ['the public URL', 'https://support.example.com', 101],
    ['the public URL with its default port', 'https://SUPPORT.example.com:443', 101],
    ['a configured origin', 'https://portal.example.no', 101],
    ['another site', 'https://evil.example', 403],
    ['the public host over another port', 'https://support.example.com:8443', 403],
    ['a sandboxed frame', 'null', 403],
  ];
  for (const [what, origin, status] of cases) assert.equal(await upgradeStatus(server, origin), status, what);
  assert.match(server.log(), /WebSocket from .* refused: origin https:\/\/evil\.example is not allowed/);
});

function post(server, target, body, contentType) {
  return new Promise((resolve, reject) => {
    const headers = contentType ? { 'content-type': contentType } : {};
    const req = request({ host: '127.0.0.1', port: server.port, path: target, method: 'POST', headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

test('/api/ takes request bodies only as JSON, so a cross-site form cannot post one', async (t) => {
  const server = await startServer({ t });
  const account = JSON.stringify({ name: 'Kari', email: 'kari@example.no', password: 'lang-nok-passord' });
  for (const type of ['text/plain', 'application/x-www-form-urlencoded', 'multipart/form-data; boundary=x', undefined]) {
    const res = await post(server, '/api/auth/register', account, type);
    assert.equal(res.status, 415, String(type));
    assert.equal(JSON.parse(res.body).error, 'Forespørselen må sendes som JSON (Content-Type: application/json).');
  }
  const login = JSON.stringify({ email: 'kari@example.no', password: 'lang-nok-passord' });
  assert.equal((await post(server, '/api/auth/login', login, 'application/json')).status, 401, 'nothing was registered');
  assert.equal((await post(server, '/api/auth/register', account, 'Application/JSON; charset=utf-8')).status, 201);
});

test('the data directory is created at start and SIGTERM stops the server cleanly', async (t) => {
  const base = tempDir('skarvo-data-');
  const dataDir = path.join(base, 'nested', 'data');
  const server = await startServer({ t, args: ['--data-dir', dataDir] });
  assert.ok(statSync(dataDir).isDirectory());
  const exited = new Promise((resolve) => server.child.once('exit', (code, signal) => resolve({ code, signal })));
  process.kill(server.child.pid, 'SIGTERM');
  assert.deepEqual(await exited, { code: 0, signal: null });
  assert.match(server.log(), /shutting down/);
});

test('with a certificate the same port speaks TLS: https and wss', async (t) => {
  const https = await import('node:https');
  const { Client } = await import('./harness.js');
  const server = await startServer({ t, args: tlsArgs(t) });
  const body = await new Promise((resolve, reject) => {
    https.get({ host: '127.0.0.1', port: server.port, path: '/config.js', rejectUnauthorized: false }, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve(text));
    }).on('error', reject);
  });
  assert.equal(body.split('\n')[0], `export const defaultSignalingUrl = "wss://127.0.0.1:${server.port}/ws";`);
  const WebSocket = (await import('ws')).default;
  const ws = new WebSocket(`wss://127.0.0.1:${server.port}/ws`, { rejectUnauthorized: false });
  t.after(() => ws.terminate());
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const c = new Client(ws);
  c.send({ type: 'register', clientId: '222 333 444', password: 'abc234' });
  assert.equal((await c.next('registered')).clientId, '222 333 444');
  // Plain HTTP on a TLS port gets no answer.
  await assert.rejects(get(server, '/healthz'));

  // TLS 1.2 only with ECDHE and AEAD: a static-RSA or CBC suite finds no match.
  const tls = await import('node:tls');
  const handshake = (options) => new Promise((resolve) => {
    const s = tls.connect({ host: '127.0.0.1', port: server.port, rejectUnauthorized: false, ...options }, () => {
      resolve(s.getCipher().name);
      s.end();
    });
    s.on('error', () => resolve(null));
  });
  assert.equal(await handshake({ maxVersion: 'TLSv1.2', ciphers: 'AES128-GCM-SHA256' }), null);
  assert.equal(await handshake({ maxVersion: 'TLSv1.2', ciphers: 'ECDHE-RSA-AES128-SHA256' }), null);
  assert.equal(await handshake({ maxVersion: 'TLSv1.2', ciphers: 'ECDHE-RSA-AES128-GCM-SHA256' }), 'ECDHE-RSA-AES128-GCM-SHA256');
});
