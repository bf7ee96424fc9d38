// The only way the page reaches the desktop app's native commands.
import { isDesktopApp } from './environment.js';

export function invokeNative(command, args = {}) {
  const bridge = globalThis.window?.__SKARVO__;
  if (!isDesktopApp || typeof bridge?.invoke !== 'function') return Promise.resolve(null);
  try {
    return Promise.resolve(bridge.invoke(command, args ?? {}));
  } catch (err) {
    return Promise.reject(err);
  }
}
