// The signaling endpoint the page uses unless the user saved another one. The desktop app and
// skarvo-server set __SKARVO_CONFIG__ (or serve their own copy of this module) per deployment.
export const defaultSignalingUrl = globalThis.__SKARVO_CONFIG__?.signalingUrl || 'wss://signal.skarvo.no/ws';
// Base64 of the public key that signs the update manifest; without one updates go unchecked.
export const manifestKey = globalThis.__SKARVO_CONFIG__?.manifestKey || '';
