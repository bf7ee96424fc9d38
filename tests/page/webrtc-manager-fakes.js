// Small stand-ins for the browser's WebSocket and WebRTC objects, installed on
// globalThis so the transport module runs unchanged under node.
import { CALLBACKS } from '../../page/webrtc-manager.js';

export class FakeWebSocket {
  static instances = [];
  static failNext = null;

  constructor(url) {
    if (FakeWebSocket.failNext) {
      const err = FakeWebSocket.failNext;
      FakeWebSocket.failNext = null;
      throw err;
    }
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    this.closed = false;
    this.onopen = null;
    this.onmessage = null;
    this.onclose = null;
    this.onerror = null;
    FakeWebSocket.instances.push(this);
  }

  send(text) {
    if (this.readyState === 0) throw new Error('InvalidStateError: still connecting');
    this.sent.push(JSON.parse(text));
  }

  close() {
    this.closed = true;
    this.readyState = 3;
  }

  // Test side.
  serverOpen() {
    this.readyState = 1;
    this.onopen?.({});
  }

  serverSend(msg) {
    return this.onmessage?.({ data: typeof msg === 'string' ? msg : JSON.stringify(msg) });
  }

  serverClose(code = 1006) {
    this.readyState = 3;
    this.onclose?.({ code });
  }

  sentOfType(type) {
    return this.sent.filter((m) => m.type === type);
  }
}

export class FakeDataChannel extends EventTarget {
  constructor(label, options = {}) {
    super();
    this.label = label;
    this.options = options;
    this.readyState = 'connecting';
    this.bufferedAmount = 0;
    this.bufferedAmountLowThreshold = 0;
    this.sent = [];
    this.onopen = null;
    this.onmessage = null;
  }

  send(text) {
    if (this.readyState !== 'open') throw new Error(`InvalidStateError: channel is ${this.readyState}`);
    this.sent.push(text);
    if (this.onSend) this.onSend(text);
  }

  close() {
    this.readyState = 'closed';
  }

  // Test side.
  open() {
    this.readyState = 'open';
    this.onopen?.({});
  }

  receive(data) {
    const binary = data instanceof ArrayBuffer || ArrayBuffer.isView(data);
    this.onmessage?.({ data: typeof data === 'string' || binary ? data : JSON.stringify(data) });
  }

  sentJson() {
    return this.sent.map((t) => JSON.parse(t));
  }
}

export class FakeTrack {
  constructor(kind) {
    this.kind = kind;
    this.stopped = false;
    this.onended = null;
  }

  stop() {
    this.stopped = true;
  }
}

export class FakeMediaStream {
  constructor(tracks = []) {
    this.tracks = [...tracks];
  }

  getTracks() {
    return [...this.tracks];
  }

  getVideoTracks() {
    return this.tracks.filter((t) => t.kind === 'video');
  }
}

export class FakeRTCPeerConnection {
  static instances = [];
  static failOn = null;

  constructor(config) {
    this.config = config;
    this.channels = [];
    this.transceivers = [];
    this.tracks = [];
    this.senders = [];
    this.addedCandidates = [];
    this.localDescription = null;
    this.remoteDescription = null;
    this.connectionState = 'new';
    this.iceConnectionState = 'new';
    this.signalingState = 'stable';
    this.closed = false;
    this.stats = new Map();
    this.offerOptions = null;
    this.onconnectionstatechange = null;
    this.oniceconnectionstatechange = null;
    this.onicecandidate = null;
    this.ontrack = null;
    this.ondatachannel = null;
    FakeRTCPeerConnection.instances.push(this);
  }

  _maybeFail(step) {
    if (FakeRTCPeerConnection.failOn === step) throw new Error(`${step} failed`);
  }

  createDataChannel(label, options) {
    const channel = new FakeDataChannel(label, options);
    this.channels.push(channel);
    return channel;
  }

  addTransceiver(kind, init) {
    this._maybeFail('addTransceiver');
    this.transceivers.push({ kind, init });
  }

  addTrack(track, stream) {
    this.tracks.push({ track, stream });
    const sender = {
      track,
      replaced: [],
      async replaceTrack(t) {
        this.replaced.push(t);
        this.track = t;
      },
    };
    this.senders.push(sender);
    return sender;
  }

  getSenders() {
    return this.senders;
  }

  async createOffer(options) {
    this._maybeFail('createOffer');
    this.offerOptions = options;
    return { type: 'offer', sdp: 'v=0 offer' };
  }

  async createAnswer() {
    this._maybeFail('createAnswer');
    return { type: 'answer', sdp: 'v=0 answer' };
  }

  async setLocalDescription(desc) {
    this._maybeFail('setLocalDescription');
    this.localDescription = desc;
    this.signalingState = desc?.type === 'offer' ? 'have-local-offer' : 'stable';
  }

  async setRemoteDescription(desc) {
    this._maybeFail('setRemoteDescription');
    await Promise.resolve();
    this.remoteDescription = desc;
    this.signalingState = desc?.type === 'offer' ? 'have-remote-offer' : 'stable';
  }

  async addIceCandidate(candidate) {
    if (candidate?.bad) throw new Error('bad candidate');
    this.addedCandidates.push(candidate);
  }

  async getStats() {
    if (this.statsError) throw this.statsError;
    return this.stats;
  }

  close() {
    this.closed = true;
  }

  // Test side.
  setConnectionState(state) {
    this.connectionState = state;
    this.onconnectionstatechange?.({});
  }

  setIceState(state) {
    this.iceConnectionState = state;
    this.oniceconnectionstatechange?.({});
  }

  emitCandidate(candidate) {
    this.onicecandidate?.({ candidate: candidate ? { toJSON: () => candidate } : null });
  }

  remoteChannel(label) {
    const channel = new FakeDataChannel(label);
    this.ondatachannel?.({ channel });
    return channel;
  }
}

// Installs the fakes and captures console lines and alerts; returns a restore function.
export function installFakes() {
  FakeWebSocket.instances = [];
  FakeWebSocket.failNext = null;
  FakeRTCPeerConnection.instances = [];
  FakeRTCPeerConnection.failOn = null;
  const saved = {
    WebSocket: globalThis.WebSocket,
    RTCPeerConnection: globalThis.RTCPeerConnection,
    MediaStream: globalThis.MediaStream,
    alert: globalThis.alert,
    log: console.log,
    warn: console.warn,
    error: console.error,
  };
  const logs = [];
  const alerts = [];
  globalThis.WebSocket = FakeWebSocket;
  globalThis.RTCPeerConnection = FakeRTCPeerConnection;
  globalThis.MediaStream = FakeMediaStream;
  globalThis.alert = (text) => alerts.push(text);
  console.log = (...args) => logs.push({ level: 'log', args });
  console.warn = (...args) => logs.push({ level: 'warn', args });
  console.error = (...args) => logs.push({ level: 'error', args });
  const restore = () => {
    globalThis.WebSocket = saved.WebSocket;
    globalThis.RTCPeerConnection = saved.RTCPeerConnection;
    globalThis.MediaStream = saved.MediaStream;
    globalThis.alert = saved.alert;
    console.log = saved.log;
    console.warn = saved.warn;
    console.error = saved.error;
  };
  return { logs, alerts, restore };
}

// A manager whose every callback records its calls.
export function recordingOptions(extra = {}) {
  const calls = [];
  const options = { signalingUrl: 'ws://127.0.0.1:9/ws', ...extra };
  for (const name of CALLBACKS) options[name] = (...args) => calls.push([name, ...args]);
  const of = (name) => calls.filter((c) => c[0] === name).map((c) => c.slice(1));
  return { options, calls, of };
}

export const flush = () => new Promise((resolve) => setImmediate(resolve));

export function logged(logs, level, first) {
  return logs.filter((l) => l.level === level && l.args[0] === first);
}
