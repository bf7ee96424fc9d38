import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createInputLink } from '../../page/app/input-link.js';

const tick = () => new Promise((resolve) => setImmediate(resolve));

// A desktop whose bridge answers only when told to, and a loopback socket the test opens,
// makes ready or closes. `delivered` is the order the desktop would inject in: a bridge event
// when its call is answered, a socket event when sent.
function harness({ endpoint = { url: 'ws://127.0.0.1:1/input', token: 't' } } = {}) {
  const h = { delivered: [], unanswered: [], sockets: [], errors: [], endpointCalls: 0, screen: [] };
  h.invoke = (command, args) => {
    if (command === 'input_endpoint') {
      h.endpointCalls++;
      return endpoint ? Promise.resolve(endpoint) : Promise.reject(new Error('Command input_endpoint not found'));
    }
    return new Promise((resolve) => h.unanswered.push(() => { h.delivered.push(`bridge ${args.event.n}`); resolve(null); }));
  };
  h.answerAll = async () => { while (h.unanswered.length) { h.unanswered.shift()(); await tick(); } };
  h.WebSocketImpl = class {
    constructor(url) { this.url = url; this.readyState = 0; this.sent = []; h.sockets.push(this); }
    send(data) {
      if (this.readyState !== 1) throw new Error('not open');
      if (this.sent.push(data) > 1 && data.startsWith('{')) h.delivered.push(`socket ${JSON.parse(data).n}`);
    }
    open() { this.readyState = 1; this.onopen?.(); }
    answer(data) { this.onmessage?.({ data }); }
    close() { this.readyState = 3; this.onclose?.(); }
  };
  h.link = createInputLink({
    invoke: h.invoke,
    WebSocketImpl: h.WebSocketImpl,
    onError: (e) => h.errors.push(e),
    onScreenChangesKnown: () => h.screen.push('known'),
    onScreenChanged: () => h.screen.push('changed'),
    onDisplaysChanged: () => h.screen.push('displays'),
  });
  h.send = (...ns) => { for (const n of ns) h.link.send({ type: 'mousemove', n }); };
  return h;
}

test('the socket takes over only after every earlier bridge call is answered, keeping the order', async () => {
  const h = harness();
  h.send(1, 2);
  await tick();
  const [ws] = h.sockets;
  ws.open();
  assert.deepEqual(ws.sent, ['t'], 'the token goes first');
  ws.answer('ready');
  h.send(3, 4); // held: calls 1 and 2 are still unanswered
  assert.deepEqual(ws.sent, ['t']);
  await h.answerAll();
  h.send(5);
  assert.deepEqual(h.delivered, ['bridge 1', 'bridge 2', 'socket 3', 'socket 4', 'socket 5']);
  assert.equal(h.endpointCalls, 1);
});

test('when the socket closes, held and later events go over the bridge in order', async () => {
  const h = harness();
  h.send(1);
  await tick();
  const [ws] = h.sockets;
  ws.open();
  ws.answer('ready');
  h.send(2); // held behind call 1
  ws.close();
  h.send(3);
  await h.answerAll();
  assert.deepEqual(h.delivered, ['bridge 1', 'bridge 2', 'bridge 3']);
  // A socket that worked is opened again for what follows.
  await tick();
  assert.equal(h.sockets.length, 2);
});

test('without a usable socket every event still reaches the bridge, and opening is not retried forever', async () => {
  const cases = [
    ['the app has no endpoint', { endpoint: null }, () => {}],
    ['the socket refuses the page', {}, (ws) => { ws.open(); ws.close(); }],
    ['the socket never connects', {}, (ws) => ws.close()],
  ];
  for (const [what, options, fate] of cases) {
    const h = harness(options);
    for (let n = 1; n <= 10; n++) {
      h.send(n);
      await tick();
      for (const ws of h.sockets.filter((s) => s.readyState === 0)) fate(ws);
      await h.answerAll();
    }
    assert.deepEqual(h.delivered, Array.from({ length: 10 }, (_, i) => `bridge ${i + 1}`), what);
    assert.ok(h.endpointCalls <= 3, `${what}: ${h.endpointCalls} tries`);
  }
});

test('connecting ahead of the first event sends every event over the socket', async () => {
  const h = harness();
  h.link.connect();
  await tick();
  const [ws] = h.sockets;
  ws.open();
  ws.answer('ready');
  h.send(1, 2);
  assert.deepEqual(h.delivered, ['socket 1', 'socket 2']);
  h.link.connect(); // already open: nothing more
  assert.equal(h.endpointCalls, 1);
});

test('a message other than ready is reported, not taken for readiness', async () => {
  const h = harness();
  h.send(1);
  await tick();
  const [ws] = h.sockets;
  ws.open();
  ws.answer('invalid event: unknown type');
  h.send(2);
  await h.answerAll();
  assert.deepEqual(h.delivered, ['bridge 1', 'bridge 2']);
  assert.match(String(h.errors[0]), /invalid event/);
});

test('screen and monitor changes are asked for while hosting and reported as they come, not taken for errors', async () => {
  const h = harness();
  h.link.watchScreen(true); // before the socket is open: asked for once it is
  await tick();
  const [ws] = h.sockets;
  ws.open();
  ws.answer('ready');
  ws.answer('screen-changes');
  assert.deepEqual(ws.sent, ['t', 'screen-changes on']);
  ws.answer('screen-changed');
  ws.answer('displays-changed');
  ws.answer('screen-changed');
  h.send(1);
  h.link.watchScreen(false);
  assert.deepEqual(h.screen, ['known', 'changed', 'displays', 'changed']);
  assert.deepEqual(ws.sent.slice(2), ['{"type":"mousemove","n":1}', 'screen-changes off']);
  assert.deepEqual(h.errors, []);
});
