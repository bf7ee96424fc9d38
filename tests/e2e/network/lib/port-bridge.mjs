// Runs inside a namespace: forwards each connection to a Unix socket on to 127.0.0.1:PORT there,
// so a test outside the namespace can reach a debugging port that listens on loopback only.
//   node port-bridge.mjs SOCKET_PATH PORT      prints "ready" once listening
import net from 'node:net';
import { rmSync } from 'node:fs';

const [socketPath, port] = process.argv.slice(2);
rmSync(socketPath, { force: true });
net
  .createServer((outside) => {
    const inside = net.connect(Number(port), '127.0.0.1');
    outside.pipe(inside).pipe(outside);
    const close = () => {
      outside.destroy();
      inside.destroy();
    };
    outside.on('error', close);
    inside.on('error', close);
  })
  .listen(socketPath, () => console.log('ready'));
