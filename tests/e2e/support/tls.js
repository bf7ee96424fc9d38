// A throw-away self-signed certificate for a server on 127.0.0.1, as the flags that make it speak
// TLS. Clients of such a server connect with rejectUnauthorized: false.
//
//   const server = await startServer({ t, args: tlsArgs(t) });
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export function tlsArgs(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'skarvo-tls-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });
  return ['--tls-cert', cert, '--tls-key', key];
}

// The transports a signaling connection can come over, for tests that must hold on each.
export const transports = [
  { name: 'plain TCP', args: () => [] },
  { name: 'TLS', args: tlsArgs },
];
