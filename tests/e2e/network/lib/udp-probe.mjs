// Measures a path between two namespaces with UDP datagrams.
//   node udp-probe.mjs echo PORT                      answers every datagram with itself; prints "ready"
//   node udp-probe.mjs send HOST PORT COUNT GAP_MS    prints one JSON line: sent, received, the round
//                                                     trips in ms (in sending order) and how many
//                                                     answers arrived after a later one
import dgram from 'node:dgram';

const [mode, ...args] = process.argv.slice(2);

if (mode === 'echo') {
  const socket = dgram.createSocket('udp4');
  socket.on('message', (msg, rinfo) => socket.send(msg, rinfo.port, rinfo.address));
  socket.bind(Number(args[0]), () => console.log('ready'));
} else if (mode === 'send') {
  const [host, port, count, gapMs] = [args[0], Number(args[1]), Number(args[2]), Number(args[3])];
  const socket = dgram.createSocket('udp4');
  const sentAt = new Map();
  const rtts = new Array(count).fill(null);
  let received = 0;
  let reordered = 0;
  let highest = -1;
  socket.on('message', (msg) => {
    const seq = msg.readUInt32BE(0);
    if (!sentAt.has(seq) || rtts[seq] !== null) return;
    rtts[seq] = Number(process.hrtime.bigint() - sentAt.get(seq)) / 1e6;
    received += 1;
    if (seq < highest) reordered += 1;
    highest = Math.max(highest, seq);
  });
  socket.bind(0, async () => {
    for (let seq = 0; seq < count; seq++) {
      const msg = Buffer.alloc(64);
      msg.writeUInt32BE(seq, 0);
      sentAt.set(seq, process.hrtime.bigint());
      socket.send(msg, port, host);
      await new Promise((r) => setTimeout(r, gapMs));
    }
    setTimeout(() => {
      console.log(JSON.stringify({ sent: count, received, reordered, rtts }));
      socket.close();
    }, 1500);
  });
} else {
  console.error('usage: udp-probe.mjs echo PORT | send HOST PORT COUNT GAP_MS');
  process.exit(2);
}
