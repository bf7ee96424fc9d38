// Screen capture on the host, the same request for every accept and display switch. `size`, when
// known, is what the capture shows: the engine otherwise scales every screen to fit the primary
// monitor, so a larger monitor or the whole desktop would arrive blurred.
export function captureScreen(size = null) {
  const video = { frameRate: { ideal: 60, max: 60 }, cursor: 'always' };
  if (size?.width > 0 && size?.height > 0) {
    video.width = { max: size.width };
    video.height = { max: size.height };
  }
  return navigator.mediaDevices.getDisplayMedia({ video, audio: false });
}
