// Screen capture on the host, the same request for every accept, display switch and (in the app)
// every new capture after a still spell.
export function captureScreen() {
  return navigator.mediaDevices.getDisplayMedia({
    video: { frameRate: { ideal: 60, max: 60 }, cursor: 'always' },
    audio: false,
  });
}
