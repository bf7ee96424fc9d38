// Downloads resume with Range, and a large download on a slow link is not cut off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { startServer } from '../support/server.js';

function get(server, file, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(`${server.origin}/downloads/${file}`, { headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    }).on('error', reject);
  });
}

function downloadsDir(t, files) {
  const dir = mkdtempSync(path.join(tmpdir(), 'skarvo-resume-'));
  for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(dir, name), bytes);
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test('Range requests answer with exactly the asked bytes', async (t) => {
  const content = randomBytes(100000);
  const server = await startServer({ t, args: ['--downloads-dir', downloadsDir(t, { 'pakke.deb': content, 'tom.bin': Buffer.alloc(0) })] });

  const whole = await get(server, 'pakke.deb');
  assert.equal(whole.status, 200);
  assert.equal(whole.headers['accept-ranges'], 'bytes');
  assert.deepEqual(whole.body, content);
  const { etag } = whole.headers;
  assert.ok(etag);

  const cases = [
    { range: 'bytes=0-0', first: 0, last: 0 },
    { range: 'bytes=1000-1999', first: 1000, last: 1999 },
    { range: 'bytes=99990-', first: 99990, last: 99999 },
    { range: 'bytes=-10', first: 99990, last: 99999 },
    { range: 'bytes=90000-2000000', first: 90000, last: 99999, why: 'an end past the file is cut to it' },
    { range: 'bytes=-200000', first: 0, last: 99999, why: 'a suffix longer than the file is all of it' },
  ];
  for (const c of cases) {
    const res = await get(server, 'pakke.deb', { Range: c.range });
    assert.equal(res.status, 206, c.range);
    assert.equal(res.headers['content-range'], `bytes ${c.first}-${c.last}/100000`, c.range);
    assert.equal(Number(res.headers['content-length']), c.last - c.first + 1, c.range);
    assert.deepEqual(res.body, content.subarray(c.first, c.last + 1), c.range);
  }

  for (const [file, range] of [['pakke.deb', 'bytes=100000-'], ['pakke.deb', 'bytes=-0'], ['tom.bin', 'bytes=0-']]) {
    const res = await get(server, file, { Range: range });
    assert.equal(res.status, 416, `${file} ${range}`);
    assert.match(res.headers['content-range'], /^bytes \*\/\d+$/);
  }

  // What cannot be served as one slice is served whole.
  for (const range of ['bytes=0-1,5-6', 'bytes=5-1', 'items=0-1', 'bytes=abc']) {
    const res = await get(server, 'pakke.deb', { Range: range });
    assert.equal(res.status, 200, range);
    assert.equal(res.body.length, content.length, range);
  }

  const head = await new Promise((resolve, reject) => {
    http.request(`${server.origin}/downloads/pakke.deb`, { method: 'HEAD', headers: { Range: 'bytes=10-19' } }, resolve).on('error', reject).end();
  });
  assert.equal(head.statusCode, 206);
  assert.equal(head.headers['content-length'], '10');
  head.resume();

  // A resume names the copy it started from; a replaced file is sent whole.
  const resumed = await get(server, 'pakke.deb', { Range: 'bytes=50000-', 'If-Range': etag });
  assert.equal(resumed.status, 206);
  assert.deepEqual(resumed.body, content.subarray(50000));
  const stale = await get(server, 'pakke.deb', { Range: 'bytes=50000-', 'If-Range': '"0-0"' });
  assert.equal(stale.status, 200);
  assert.equal(stale.body.length, content.length);
});

test('a slow 60 MB download runs past the request deadline to the last byte', { timeout: 180000 }, async (t) => {
  const size = 60 * 1024 * 1024;
  const content = randomBytes(size);
  const dir = downloadsDir(t, { 'stor.deb': content });
  const server = await startServer({ t, args: ['--downloads-dir', dir] });

  // About 1.5 MB/s: the download takes some 40 s, longer than a request may wait to be read.
  const started = Date.now();
  const received = await new Promise((resolve, reject) => {
    http.get(`${server.origin}/downloads/stor.deb`, { highWaterMark: 64 * 1024 }, (res) => {
      if (res.statusCode !== 200) reject(new Error(`status ${res.statusCode}`));
      const chunks = [];
      let sinceStart = 0;
      res.on('data', (c) => {
        chunks.push(c);
        sinceStart += c.length;
        const due = (sinceStart / (1.5 * 1024 * 1024)) * 1000 - (Date.now() - started);
        if (due > 0) {
          res.pause();
          setTimeout(() => res.resume(), due);
        }
      });
      res.on('end', () => resolve(Buffer.concat(chunks)));
      res.on('error', reject);
      res.on('aborted', () => reject(new Error('the server cut the download off')));
    }).on('error', reject);
  });
  const seconds = (Date.now() - started) / 1000;
  assert.ok(seconds > 30, `the download took ${seconds} s, long enough to prove the point`);
  assert.equal(received.length, size);
  assert.ok(received.equals(content), 'every byte arrived in order');
});
