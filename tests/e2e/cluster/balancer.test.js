// Two nodes behind HAProxy, configured as docs/scale-out.md says: WebSockets pass the balancer,
// two devices it put on different nodes hold a session, and the nodes see each client's own
// address through X-Forwarded-For, which a client cannot forge; when a node dies its devices come
// back through the balancer under their own IDs.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { Client, answer, candidate, offer } from '../server/harness.js';
import { startNode, startRedis } from './cluster.js';
import { startHaproxy } from './haproxy.js';

const run = promisify(execFile);

let redis;
let nodes;
let proxy;

before(async () => {
  redis = await startRedis();
  nodes = [];
  for (const name of ['a', 'b']) nodes.push(await startNode({ redis, name, args: ['--trusted-proxy', '127.0.0.1'] }));
  proxy = await startHaproxy(nodes);
});

after(async () => {
  await proxy?.stop();
  await Promise.all((nodes ?? []).map((n) => n.stop()));
  await redis?.kill9();
});

function post(apiPath, body, { from, headers = {} }) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      `${proxy.url}${apiPath}`,
      { method: 'POST', localAddress: from, agent: false, headers: { 'Content-Type': 'application/json', ...headers } },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      },
    );
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

async function holder(id) {
  const { stdout } = await run('redis-cli', ['-p', String(redis.port), 'GET', `skarvo:id:${id.replaceAll(' ', '')}`]);
  return stdout.trim();
}

test('two devices the balancer put on different nodes hold a whole session through it', async (t) => {
  const host = await Client.register(t, proxy, { password: 'k7m2pq' }, { localAddress: '127.0.4.1' });
  const operator = await Client.register(t, proxy, {}, { localAddress: '127.0.4.2' });
  const [hostNode, operatorNode] = [await holder(host.id), await holder(operator.id)];
  assert.ok(hostNode && operatorNode);
  assert.notEqual(hostNode, operatorNode, 'leastconn spreads the two connections over both nodes');

  operator.send({ type: 'dial', targetId: host.id, password: 'k7m2pq', deviceName: 'Operatør', sdpOffer: offer });
  assert.equal((await host.next('incoming_connection')).fromId, operator.id);
  host.send({ type: 'dial_answer', targetId: operator.id, accepted: true, sdpAnswer: answer });
  assert.equal((await operator.next('dial_response')).success, true);
  host.send({ type: 'ice_candidate', targetId: operator.id, candidate });
  assert.deepEqual((await operator.next('ice_candidate')).candidate, candidate);
  operator.send({ type: 'hangup', targetId: host.id, reason: 'Ferdig' });
  assert.equal((await host.next('session_ended')).reason, 'Ferdig');
});

test("each client is counted under its own address, whatever X-Forwarded-For it sends", async () => {
  const email = `ola-${Date.now()}@example.no`;
  // Five wrong passwords lock an address out of one account; each claims to come from elsewhere.
  for (let i = 0; i < 5; i += 1) {
    const status = await post('/api/auth/login', { email, password: `feil-${i}` }, { from: '127.0.4.3', headers: { 'X-Forwarded-For': `10.9.9.${i}` } });
    assert.equal(status, 401, `guess ${i}`);
  }
  assert.equal(await post('/api/auth/login', { email, password: 'feil-5' }, { from: '127.0.4.3', headers: { 'X-Forwarded-For': '10.9.9.9' } }), 429);
  assert.equal(await post('/api/auth/login', { email, password: 'feil-6' }, { from: '127.0.4.4' }), 401, 'another client is not locked out');
});

test('devices of a node killed with -9 come back through the balancer under their IDs at the first try', async (t) => {
  const devices = [];
  for (let i = 0; i < 10; i += 1) {
    devices.push(await Client.register(t, proxy, { password: 'k7m2pq' }, { localAddress: `127.0.4.${20 + i}` }));
  }
  const holders = await Promise.all(devices.map((d) => holder(d.id)));
  const victimName = holders.at(-1);
  const orphans = devices.filter((_, i) => holders[i] === victimName);
  assert.ok(orphans.length < devices.length, 'leastconn spread the devices over both nodes');
  const victim = nodes.findIndex((n) => n.log().includes(`cluster node ${victimName}:`));
  assert.ok(victim >= 0, `a node named ${victimName}`);
  await nodes[victim].kill9();
  nodes.splice(victim, 1);

  // The page reconnects 3 s after losing its link; the balancer has not noticed the death yet.
  await new Promise((r) => setTimeout(r, 3000));
  for (const [i, d] of orphans.entries()) {
    const back = await Client.register(t, proxy, { clientId: d.id, deviceSecret: d.registered.deviceSecret, password: 'k7m2pq' }, { localAddress: `127.0.4.${40 + i}` });
    assert.equal(back.id, d.id);
    assert.equal(back.registered.deviceSecret, undefined, 'and stays its owner');
  }
});
