// A scripted partner: an ordinary client page whose data channels the test can also write to
// directly, as a modified or hostile peer would, and read what came back on them.
import { openClient } from '../session/lib/processes.js';

function captureChannels() {
  const create = RTCPeerConnection.prototype.createDataChannel;
  window.__received = [];
  RTCPeerConnection.prototype.createDataChannel = function (...args) {
    const channel = create.apply(this, args);
    if (channel.label === 'skarvo-reliable') {
      window.__reliable = channel;
      channel.addEventListener('message', (e) => {
        if (typeof e.data === 'string') window.__received.push(JSON.parse(e.data));
      });
    }
    return channel;
  };
}

export async function openScriptedClient(browser, server) {
  const page = await openClient(browser, server, { query: 'mode=web&scripted=1' });
  await page.context().addInitScript(captureChannels);
  await page.reload();
  return page;
}

// Sends `count` messages of `kind` ("chat" or "file_start") on the captured reliable channel,
// pausing while its buffer is full, so the flood runs as fast as the link allows and ends.
export function flood(page, count, kind) {
  return page.evaluate(
    async ([n, what]) => {
      const make = {
        chat: (i) => ({ type: 'chat', text: `flom ${i}`, timestamp: Date.now() }),
        file_start: (i) => ({
          type: 'file_start', fileId: i.toString(36), name: `flom-${i}.bin`, size: 1, mimeType: 'application/octet-stream', totalChunks: 1,
        }),
      }[what];
      const channel = window.__reliable;
      for (let i = 0; i < n; i++) {
        channel.send(JSON.stringify(make(i)));
        if (channel.bufferedAmount > 1 << 20) {
          channel.bufferedAmountLowThreshold = 1 << 18;
          await new Promise((resolve) => channel.addEventListener('bufferedamountlow', resolve, { once: true }));
        }
      }
      return n;
    },
    [count, kind],
  );
}

export function receivedOfType(page, type) {
  return page.evaluate((t) => window.__received.filter((m) => m.type === t), type);
}
