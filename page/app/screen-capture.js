// Screen capture on the host, the same request for every accept and display switch.
import { rtc } from './transport.js';

export function captureScreen() {
  return navigator.mediaDevices.getDisplayMedia({
    video: { frameRate: { ideal: 60, max: 60 }, cursor: 'always' },
    audio: false,
  });
}

// Stopping the share through the engine's own bar ends the session. The transport clears
// onended during teardown, so the property (not a listener) is used here.
export function endSessionWhenSharingStops(stream) {
  for (const track of stream?.getVideoTracks?.() ?? []) {
    track.onended = () => {
      console.log('[Skarvo] Host stopped screen sharing via native browser bar');
      rtc.disconnectSession('Skjermdeling ble stoppet av verten.');
    };
  }
}
