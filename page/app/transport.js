// The page's one transport instance, created by the session controller at load.
import { WebRtcManager } from '../webrtc-manager.js';
import { NATIVE_RECEIVE_WINDOW, createNativeSink } from '../webrtc/file-sinks.js';
import { deviceName, isDesktopApp } from './environment.js';
import { invokeNative } from './native.js';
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
    deviceName: deviceName(),
    // The desktop app writes received files to the download folder itself; browsers keep them
    // in their private file system (or memory) behind a download link.
    createFileSink: isDesktopApp ? (info) => createNativeSink(invokeNative, info) : undefined,
    fileReceiveWindow: isDesktopApp ? NATIVE_RECEIVE_WINDOW : undefined,
    ...callbacks,
  });
  return rtc;
}

export function unattendedOptions() {
  return { allowUnattended: state.allowUnattended, permanentPassword: state.permanentPassword };
}
