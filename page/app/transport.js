// The page's one transport instance, created by the session controller at load.
import { WebRtcManager } from '../webrtc-manager.js';
import { isDesktopApp } from './environment.js';
import { state } from './state.js';

export let rtc = null;

export function createTransport(callbacks) {
  rtc = new WebRtcManager({
    signalingUrl: state.signalingUrl,
    clientId: state.localId,
    deviceSecret: state.deviceSecret,
    password: state.localPasscode,
    allowUnattended: state.allowUnattended,
    permanentPassword: state.permanentPassword,
    deviceName: isDesktopApp ? 'Skarvo Mac Desktop' : 'Skarvo Web Klient',
    ...callbacks,
  });
  return rtc;
}

export function unattendedOptions() {
  return { allowUnattended: state.allowUnattended, permanentPassword: state.permanentPassword };
}
