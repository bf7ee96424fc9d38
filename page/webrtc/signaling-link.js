// The WebSocket to the signaling server: one live socket at a time, a heartbeat while it is open
// and one pending reconnection after it drops.
import { TEXT } from './texts.js';

const HEARTBEAT_MS = 25000;
const RECONNECT_MS = 3000;
const SOCKET_OPEN = 1;

export class SignalingLink {
  // handlers: onOpen(), onMessage(msg), onClose(closeEvent), onCreateFailed(err), onReconnectDue()
  constructor(handlers) {
    this.handlers = handlers;
    this.ws = null;
    this.heartbeatTimer = null;
    this.reconnectTimer = null;
  }

  // Replaces any earlier socket; returns false when the socket could not even be created.
  open(url) {
    this._abandonSocket();

    let ws;
    try {
      ws = new WebSocket(url);
    } catch (err) {
      this.handlers.onCreateFailed(err);
      this.scheduleReconnect();
      return false;
    }
    this.ws = ws;

    ws.onopen = () => {
      this.handlers.onOpen();
      this._startHeartbeat();
    };
    ws.onmessage = async (event) => {
      try {
        const msg = JSON.parse(event.data);
        await this.handlers.onMessage(msg);
      } catch (err) {
        console.error('[WebRTC] Message parse error:', err);
      }
    };
    ws.onclose = (event) => {
      this._stopHeartbeat();
      this.handlers.onClose(event);
      this.scheduleReconnect();
    };
    ws.onerror = (event) => {
      console.warn('[WebRTC] Signaling socket error:', event);
    };
    return true;
  }

  isOpen() {
    return Boolean(this.ws) && this.ws.readyState === SOCKET_OPEN;
  }

  // Peer-session messages: a closed socket drops sends silently, which would
  // report a dial or an answer as sent when nothing left.
  send(msg) {
    if (!this.isOpen()) throw new Error(TEXT.signalingClosed);
    this.ws.send(JSON.stringify(msg));
  }

  // For callers that already know the socket is open (its own open handler).
  sendNow(msg) {
    this.ws.send(JSON.stringify(msg));
  }

  // Closes the link for good (the page is going away): no heartbeat, no reconnection. A close of
  // our own lets what was sent just before it go out first.
  close() {
    this._stopHeartbeat();
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this._abandonSocket();
  }

  scheduleReconnect() {
    if (this.reconnectTimer) return;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.handlers.onReconnectDue();
    }, RECONNECT_MS);
  }

  _abandonSocket() {
    const old = this.ws;
    if (!old) return;
    old.onopen = null;
    old.onmessage = null;
    old.onclose = null;
    old.onerror = null;
    try {
      old.close(1000);
    } catch {
      // The replaced socket is abandoned either way.
    }
    this.ws = null;
  }

  _startHeartbeat() {
    this._stopHeartbeat();
    this.heartbeatTimer = setInterval(() => {
      if (this.isOpen()) this.ws.send(JSON.stringify({ type: 'heartbeat' }));
    }, HEARTBEAT_MS);
  }

  _stopHeartbeat() {
    if (this.heartbeatTimer) {
      clearInterval(this.heartbeatTimer);
      this.heartbeatTimer = null;
    }
  }
}
