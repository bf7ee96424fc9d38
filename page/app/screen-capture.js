// Screen capture on the host, the same request for every accept and display switch.
export function captureScreen() {
  return navigator.mediaDevices.getDisplayMedia({
    video: { frameRate: { ideal: 60, max: 60 }, cursor: 'always' },
    audio: false,
  });
}
