// The signaling endpoint the page uses unless the user saved another one. The desktop app and
// skarvo-server set __SKARVO_CONFIG__ (or serve their own copy of this module) per deployment.
export const defaultSignalingUrl = globalThis.__SKARVO_CONFIG__?.signalingUrl || 'wss://signal.skarvo.no/ws';
