// Expressions evaluated inside a page to watch its peer connections; they change nothing the page does.

// Keeps every RTCPeerConnection the page creates from now on in window.__pcs.
export const KEEP_PEER_CONNECTIONS = `(() => {
  if (window.__pcs) return true;
  window.__pcs = [];
  const Original = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Original {
    constructor(...args) { super(...args); window.__pcs.push(this); }
  };
  return true;
})()`;

// The host's video sender, also while the page holds its track back (a still screen).
export const HOST_SENDER = `window.__pcs?.at(-1)?.getTransceivers().find((t) => t.receiver.track?.kind === 'video')?.sender`;

// The frame rate the host's video sender is capped at now (the page lowers it while the screen is
// still, or takes the track off: 0).
export const SENDER_RATE = `(() => {
  const sender = ${HOST_SENDER};
  if (sender && !sender.track) return 0;
  return sender?.getParameters().encodings?.[0]?.maxFramerate ?? null;
})()`;
