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

// Operator: 'page' when the picture shown is the page's own decoding of the received frames,
// 'engine' when it is the engine's receiver track.
export const PICTURE_SOURCE = `(() => {
  const track = document.getElementById('remote-video')?.srcObject?.getVideoTracks?.()[0];
  if (!track) return null;
  return typeof MediaStreamTrackGenerator === 'function' && track instanceof MediaStreamTrackGenerator ? 'page' : 'engine';
})()`;

// Operator: the colour [r, g, b] of the picture as shown at a pixel of the partner's screen.
export function shownColourAt(x, y) {
  return `(() => {
    const video = document.getElementById('remote-video');
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(video, 0, 0);
    return [...context.getImageData(${x}, ${y}, 1, 1).data.slice(0, 3)];
  })()`;
}

// Operator: counts the pictures the view has shown from now on in window.__shownFrames.
export const COUNT_SHOWN_FRAMES = `(() => {
  const video = document.getElementById('remote-video');
  window.__shownFrames = 0;
  const count = () => {
    window.__shownFrames += 1;
    video.requestVideoFrameCallback(count);
  };
  video.requestVideoFrameCallback(count);
  return true;
})()`;
