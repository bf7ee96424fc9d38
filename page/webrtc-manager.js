// The page's transport: signaling link, peer session and reliable messaging.
import { defaultSignalingUrl } from './config.js';

const DEFAULT_ICE_SERVERS = [{ urls: ['stun:stun.l.google.com:19302'] }];

const HEARTBEAT_MS = 25000;
const RECONNECT_MS = 3000;
const TELEMETRY_MS = 1000;

const CHUNK_BYTES = 16384;
const MAX_BUFFERED_BYTES = 262144;

const CONTROL_LABEL = 'skarvo-control';
const RELIABLE_LABEL = 'skarvo-reliable';
const RELIABLE_TYPES = new Set(['chat', 'clipboard', 'file_start', 'file_chunk', 'file_end']);

const SOCKET_OPEN = 1;

const TEXT = {
  connecting: 'Etablerer sikker forbindelse (TLS 1.3)...',
  connectFailed: 'Feil ved tilkobling: ',
  connected: 'Sikker tilkobling | Tildeler ID...',
  ready: 'Sikker tilkobling (DTLS-SRTP AES-256)',
  offline: 'Frakoblet sikker VPS. Prøver igjen...',
  rejectedByHost: 'Verten avviste tilkoblingsforespørselen.',
  hostBusy: 'Verten er opptatt i en annen økt.',
  partnerEnded: 'Partneren avsluttet økten.',
  sessionEnded: 'Økten ble avsluttet.',
  peerLost: 'WebRTC-tilkoblingen ble avbrutt.',
  iceLost: 'Nettverksforbindelsen ble avbrutt.',
  sharingStopped: 'Skjermdeling ble stoppet av verten.',
  defaultRemoteName: 'Skarvo Klient',
  chatClosed: 'Chat-kanalen er ikke tilkoblet.',
  fileChannelClosed: 'Datakanalen er ikke tilkoblet for filoverføring.',
  channelClosedDuringFile: 'Datakanalen ble lukket under filoverføringen.',
  signalingClosed: 'Signalforbindelsen er ikke åpen.',
};

const noop = () => {};

const CALLBACKS = [
  'onStatusChange',
  'onRegistered',
  'onIncomingCall',
  'onSessionStarted',
  'onSessionEnded',
  'onRemoteTrack',
  'onDataMessage',
  'onTelemetryUpdate',
  'onChatMessage',
  'onClipboardReceived',
  'onFileTransferStart',
  'onFileTransferProgress',
  'onFileTransferComplete',
];

function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

function base64ToBytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function percent(done, total) {
  if (!(total > 0)) return 100;
  return Math.min(100, Math.round((done / total) * 100));
}

function isOpen(channel) {
  return Boolean(channel) && channel.readyState === 'open';
}

export class WebRtcManager {
  constructor(options = {}) {
    const opts = options || {};
    this.signalingUrl = opts.signalingUrl || defaultSignalingUrl;
    this.clientId = opts.clientId || null;
    this.password = opts.password || '';
    this.permanentPassword = opts.permanentPassword || '';
    this.allowUnattended = Boolean(opts.allowUnattended);
    this.deviceName = opts.deviceName || 'Skarvo Client';
    for (const name of CALLBACKS) {
      this[name] = typeof opts[name] === 'function' ? opts[name] : noop;
    }

    this.ws = null;
    this.iceServers = [];
    this.peerConnection = null;
    this.controlChannel = null;
    this.reliableChannel = null;
    this.localStream = null;
    this.iceCandidateQueue = [];
    this.activePartnerId = null;
    this.telemetryInterval = null;
    this._incomingFiles = new Map();
    this.heartbeatTimer = null;
    this.reconnectTimer = null;

    // An incoming call handed to the front end and not yet answered.
    this._pendingCall = null;
    // Senders waiting for their channel to drain; released by teardown.
    this._bufferWaits = new Set();
    this._lastStatus = null;
  }

  // ---- status and signaling link ----

  _setStatus(status, message) {
    this._lastStatus = { status, message };
    this.onStatusChange(status, message);
  }

  connectSignaling() {
    this._setStatus('connecting', TEXT.connecting);

    if (this.ws) {
      const old = this.ws;
      old.onopen = null;
      old.onmessage = null;
      old.onclose = null;
      old.onerror = null;
      try {
        old.close();
      } catch {
        // The replaced socket is abandoned either way.
      }
      this.ws = null;
    }

    let ws;
    try {
      ws = new WebSocket(this.signalingUrl);
    } catch (err) {
      this._setStatus('offline', TEXT.connectFailed + (err?.message ?? String(err)));
      this._scheduleReconnect();
      return;
    }
    this.ws = ws;

    ws.onopen = () => {
      this._setStatus('connected', TEXT.connected);
      this._sendRegister();
      this._startHeartbeat();
    };
    ws.onmessage = async (event) => {
      try {
        const msg = JSON.parse(event.data);
        await this._handleSignalingMessage(msg);
      } catch (err) {
        console.error('[WebRTC] Message parse error:', err);
      }
    };
    ws.onclose = () => {
      this._stopHeartbeat();
      this._setStatus('offline', TEXT.offline);
      this._teardownPeer();
      this._scheduleReconnect();
    };
    ws.onerror = (event) => {
      console.warn('[WebRTC] Signaling socket error:', event);
    };
  }

  _socketOpen() {
    return Boolean(this.ws) && this.ws.readyState === SOCKET_OPEN;
  }

  // Peer-session messages: a closed socket drops sends silently, which would
  // report a dial or an answer as sent when nothing left.
  _sendSignaling(msg) {
    if (!this._socketOpen()) throw new Error(TEXT.signalingClosed);
    this.ws.send(JSON.stringify(msg));
  }

  _sendRegister() {
    this.ws.send(
      JSON.stringify({
        type: 'register',
        clientId: this.clientId,
        password: this.password,
        permanentPassword: this.permanentPassword,
        allowUnattended: this.allowUnattended,
        deviceName: this.deviceName,
      }),
    );
  }

  _startHeartbeat() {
    this._stopHeartbeat();
    this.heartbeatTimer = setInterval(() => {
      if (this._socketOpen()) this.ws.send(JSON.stringify({ type: 'heartbeat' }));
    }, HEARTBEAT_MS);
  }

  _stopHeartbeat() {
    if (this.heartbeatTimer) {
      clearInterval(this.heartbeatTimer);
      this.heartbeatTimer = null;
    }
  }

  _scheduleReconnect() {
    if (this.reconnectTimer) return;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      console.log('[WebRTC] Attempting reconnection to:', this.signalingUrl);
      this.connectSignaling();
    }, RECONNECT_MS);
  }

  updateCredentials(password, unattendedOptions) {
    if (password !== undefined && password !== null) this.password = password;
    if (unattendedOptions) {
      if (unattendedOptions.permanentPassword !== undefined && unattendedOptions.permanentPassword !== null) {
        this.permanentPassword = unattendedOptions.permanentPassword;
      }
      if (unattendedOptions.allowUnattended !== undefined) {
        this.allowUnattended = Boolean(unattendedOptions.allowUnattended);
      }
    }
    if (this._socketOpen()) this._sendRegister();
  }

  async _handleSignalingMessage(msg) {
    if (!msg || typeof msg !== 'object') return;
    switch (msg.type) {
      case 'registered':
        this._onRegistered(msg);
        break;
      case 'incoming_connection':
        this._onIncomingConnection(msg);
        break;
      case 'dial_response':
        await this._onDialResponse(msg);
        break;
      case 'ice_candidate':
        if (msg.candidate) await this._addRemoteCandidate(msg.candidate);
        break;
      case 'session_ended':
        this._teardownPeer();
        this._setStatus('ready', TEXT.ready);
        this.onSessionEnded(msg.reason || TEXT.partnerEnded);
        break;
      default:
        break;
    }
  }

  _onRegistered(msg) {
    this.clientId = msg.clientId;
    if (msg.iceServers !== undefined && msg.iceServers !== null) {
      this.iceServers = msg.iceServers;
    } else {
      this.iceServers = DEFAULT_ICE_SERVERS.map((entry) => ({ urls: [...entry.urls] }));
    }
    this._setStatus('ready', TEXT.ready);
    this.onRegistered(this.clientId);
  }

  _onIncomingConnection(msg) {
    const fromId = msg.fromId;
    // A second caller must never take over the running session's peer.
    if (this.peerConnection || this._pendingCall) {
      console.warn('[WebRTC] Refused incoming connection while busy:', fromId);
      try {
        this._sendSignaling({ type: 'dial_answer', targetId: fromId, accepted: false, reason: TEXT.hostBusy });
      } catch (err) {
        console.warn('[WebRTC] Error refusing incoming connection:', err);
      }
      return;
    }

    this.activePartnerId = fromId;
    const call = {};
    this._pendingCall = call;
    const sdpOffer = msg.sdpOffer;
    call.fromId = fromId;
    call.deviceName = msg.deviceName;
    call.unattended = Boolean(msg.unattended);
    call.accept = async (stream) => {
      if (this._pendingCall === call) this._pendingCall = null;
      await this._acceptIncoming(fromId, sdpOffer, stream);
    };
    call.reject = (reason) => {
      if (this._pendingCall === call) this._pendingCall = null;
      this._sendSignaling({
        type: 'dial_answer',
        targetId: fromId,
        accepted: false,
        reason: reason || TEXT.rejectedByHost,
      });
    };
    this.onIncomingCall(call);
  }

  async _onDialResponse(msg) {
    if (!msg.success) {
      const reason = msg.reason || 'Remote rejected request';
      if (typeof globalThis.alert === 'function') globalThis.alert(`Connection failed: ${reason}`);
      this._teardownPeer();
      return;
    }
    const pc = this.peerConnection;
    if (!msg.sdpAnswer || !pc) return;

    await pc.setRemoteDescription(msg.sdpAnswer);
    await this._drainIceCandidates();
    if (this.peerConnection !== pc) return;
    this._setStatus('in_session', `Sikker økt med ${msg.targetId} (AES-256)`);
    this._startTelemetryLoop();
    try {
      this.onSessionStarted({
        partnerId: msg.targetId,
        deviceName: msg.remoteDeviceName || TEXT.defaultRemoteName,
        isDesktop: Boolean(msg.isDesktop),
      });
    } catch (err) {
      console.warn('[WebRTC] onSessionStarted callback error:', err);
    }
  }

  // ---- peer session ----

  _attachStateHandlers(pc, role) {
    pc.onconnectionstatechange = () => {
      const state = pc.connectionState;
      console.log(`[WebRTC] ${role} connection state:`, state);
      if (state === 'disconnected' || state === 'failed') this.disconnectSession(TEXT.peerLost);
    };
    pc.oniceconnectionstatechange = () => {
      const state = pc.iceConnectionState;
      console.log(`[WebRTC] ${role} ICE state:`, state);
      if (state === 'disconnected' || state === 'failed') this.disconnectSession(TEXT.iceLost);
    };
  }

  _attachCandidateHandler(pc, targetId) {
    pc.onicecandidate = (event) => {
      if (!event.candidate) return;
      const candidate = typeof event.candidate.toJSON === 'function' ? event.candidate.toJSON() : event.candidate;
      try {
        this._sendSignaling({ type: 'ice_candidate', targetId, candidate });
      } catch (err) {
        console.warn('[WebRTC] Error sending ICE candidate:', err);
      }
    };
  }

  _wireControlChannel(channel) {
    this.controlChannel = channel;
    channel.onopen = () => console.log('[WebRTC] Control DataChannel open!');
    channel.onmessage = (event) => this.onDataMessage(event.data);
  }

  _wireReliableChannel(channel) {
    this.reliableChannel = channel;
    channel.onopen = () => console.log('[WebRTC] Reliable DataChannel open!');
    channel.onmessage = (event) => this._handleReliableMessage(event.data);
  }

  _wireSharedChannel(channel) {
    this.controlChannel = channel;
    this.reliableChannel = channel;
    channel.onmessage = (event) => {
      let type;
      try {
        type = JSON.parse(event.data)?.type;
      } catch {
        type = undefined;
      }
      if (RELIABLE_TYPES.has(type)) this._handleReliableMessage(event.data);
      else this.onDataMessage(event.data);
    };
  }

  async dial(targetId, password) {
    // One session per instance: a running one ends before the next is built.
    if (this.peerConnection) this.disconnectSession(TEXT.sessionEnded);

    const statusBefore = this._lastStatus;
    let pc = null;
    try {
      this.activePartnerId = targetId;
      this._setStatus('connecting', `Oppretter kryptert P2P-økt til ${targetId}...`);

      pc = new RTCPeerConnection({
        iceServers: this.iceServers,
        iceTransportPolicy: 'all',
        bundlePolicy: 'max-bundle',
      });
      this.peerConnection = pc;

      this._attachStateHandlers(pc, 'Operator');
      this._attachCandidateHandler(pc, targetId);
      pc.ontrack = (event) => {
        console.log('[WebRTC] Received remote media track:', event.track.kind);
        const stream = event.streams && event.streams[0] ? event.streams[0] : new MediaStream([event.track]);
        this.onRemoteTrack(stream);
      };

      this._wireControlChannel(pc.createDataChannel(CONTROL_LABEL, { ordered: true, maxPacketLifeTime: 100 }));
      this._wireReliableChannel(pc.createDataChannel(RELIABLE_LABEL, { ordered: true }));

      for (const kind of ['video', 'audio']) {
        try {
          pc.addTransceiver(kind, { direction: 'recvonly' });
        } catch (err) {
          console.warn('[WebRTC] addTransceiver warning:', err);
        }
      }

      const offer = await pc.createOffer({ offerToReceiveVideo: true, offerToReceiveAudio: true });
      await pc.setLocalDescription(offer);
      const sdpOffer = pc.localDescription ?? offer;

      this._sendSignaling({
        type: 'dial',
        targetId,
        password,
        sdpOffer: { type: sdpOffer.type, sdp: sdpOffer.sdp },
        deviceName: this.deviceName,
      });
    } catch (err) {
      // Leave no half-built session behind, and drop the dialing status.
      if (this.peerConnection === pc) {
        this._teardownPeer();
        if (statusBefore) this._setStatus(statusBefore.status, statusBefore.message);
      }
      throw err;
    }
  }

  async _acceptIncoming(callerId, sdpOffer, stream) {
    if (this.peerConnection) this.disconnectSession(TEXT.sessionEnded);

    let pc = null;
    try {
      this.localStream = stream || null;
      this.activePartnerId = callerId;

      pc = new RTCPeerConnection({ iceServers: this.iceServers });
      this.peerConnection = pc;

      this._attachStateHandlers(pc, 'Host');
      this._attachCandidateHandler(pc, callerId);

      if (stream) {
        for (const track of stream.getTracks()) {
          track.onended = () => {
            console.log('[WebRTC] Host local media track ended by user');
            this.disconnectSession(TEXT.sharingStopped);
          };
          pc.addTrack(track, stream);
        }
      }

      pc.ondatachannel = (event) => {
        const channel = event.channel;
        if (channel.label === CONTROL_LABEL) this._wireControlChannel(channel);
        else if (channel.label === RELIABLE_LABEL) this._wireReliableChannel(channel);
        else this._wireSharedChannel(channel);
      };

      await pc.setRemoteDescription(sdpOffer);
      await this._drainIceCandidates();
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      const sdpAnswer = pc.localDescription ?? answer;

      this._sendSignaling({
        type: 'dial_answer',
        targetId: callerId,
        accepted: true,
        sdpAnswer: { type: sdpAnswer.type, sdp: sdpAnswer.sdp },
      });
    } catch (err) {
      if (this.peerConnection === pc) this._teardownPeer();
      throw err;
    }

    this._setStatus('in_session', `Fjernstyres sikkert av ${callerId} (AES-256)`);
    this._startTelemetryLoop();
  }

  async _addRemoteCandidate(candidate) {
    const pc = this.peerConnection;
    if (pc && pc.remoteDescription) {
      try {
        await pc.addIceCandidate(candidate);
      } catch (err) {
        console.warn('[WebRTC] Error adding ICE candidate:', err);
      }
      return;
    }
    this.iceCandidateQueue.push(candidate);
  }

  async _drainIceCandidates() {
    while (this.iceCandidateQueue.length > 0) {
      const candidate = this.iceCandidateQueue.shift();
      const pc = this.peerConnection;
      if (!pc || !pc.remoteDescription) continue;
      try {
        await pc.addIceCandidate(candidate);
      } catch (err) {
        console.warn('[WebRTC] Error adding queued candidate:', err);
      }
    }
  }

  sendInputEvent(eventData) {
    const channel = this.controlChannel || this.reliableChannel;
    if (isOpen(channel)) channel.send(JSON.stringify(eventData));
  }

  disconnectSession(reason) {
    const text = reason || TEXT.sessionEnded;
    const partnerId = this.activePartnerId;
    if (partnerId && this._socketOpen()) {
      try {
        this.ws.send(JSON.stringify({ type: 'hangup', targetId: partnerId, reason: text }));
      } catch (err) {
        console.warn('[WebRTC] Error sending hangup:', err);
      }
    }
    this._teardownPeer();
    this._setStatus('ready', TEXT.ready);
    this.onSessionEnded(text);
  }

  _teardownPeer() {
    if (this.telemetryInterval) {
      clearInterval(this.telemetryInterval);
      this.telemetryInterval = null;
    }

    if (this.localStream) {
      try {
        for (const track of this.localStream.getTracks()) {
          track.onended = null;
          track.stop();
        }
      } catch (err) {
        console.warn('[WebRTC] Error stopping local tracks:', err);
      }
      this.localStream = null;
    }

    if (this._bufferWaits.size > 0) {
      const waits = [...this._bufferWaits];
      this._bufferWaits.clear();
      for (const fail of waits) fail(new Error(TEXT.channelClosedDuringFile));
    }

    for (const field of ['controlChannel', 'reliableChannel']) {
      const channel = this[field];
      if (!channel) continue;
      try {
        channel.close();
      } catch {
        // Already closed.
      }
      this[field] = null;
    }

    this._incomingFiles.clear();

    const pc = this.peerConnection;
    if (pc) {
      pc.onconnectionstatechange = null;
      pc.oniceconnectionstatechange = null;
      pc.ontrack = null;
      pc.onicecandidate = null;
      pc.ondatachannel = null;
      try {
        pc.close();
      } catch {
        // Already closed.
      }
      this.peerConnection = null;
    }

    this.activePartnerId = null;
    this.iceCandidateQueue = [];
    this._pendingCall = null;
  }

  async replaceMediaStream(newStream) {
    const pc = this.peerConnection;
    if (!pc) return;
    const newTrack = newStream?.getVideoTracks?.()[0];
    if (!newTrack) return;

    const sender = pc.getSenders().find((s) => s.track && s.track.kind === 'video');
    if (sender) await sender.replaceTrack(newTrack);

    if (this.localStream) {
      for (const track of this.localStream.getVideoTracks()) {
        track.onended = null;
        track.stop();
      }
    }
    this.localStream = newStream;
    newTrack.onended = () => {
      console.log('[WebRTC] Switched display track ended by user');
      this.disconnectSession(TEXT.sharingStopped);
    };
  }

  _startTelemetryLoop() {
    if (this.telemetryInterval) clearInterval(this.telemetryInterval);
    this.telemetryInterval = setInterval(async () => {
      const pc = this.peerConnection;
      if (!pc) return;
      let rtt = null;
      let fps = 60;
      try {
        const report = await pc.getStats();
        report.forEach((stat) => {
          if (stat.type === 'candidate-pair' && stat.state === 'succeeded' && stat.currentRoundTripTime !== undefined) {
            rtt = Math.round(stat.currentRoundTripTime * 1000);
          } else if (stat.type === 'inbound-rtp' && stat.kind === 'video' && stat.framesPerSecond !== undefined) {
            fps = Math.round(stat.framesPerSecond);
          }
        });
      } catch {
        return;
      }
      this.onTelemetryUpdate({ rtt, fps });
    }, TELEMETRY_MS);
  }

  // ---- reliable messaging ----

  _messageChannel() {
    return this.reliableChannel || this.controlChannel;
  }

  sendChatMessage(text) {
    const channel = this._messageChannel();
    if (!isOpen(channel)) throw new Error(TEXT.chatClosed);
    const msg = { type: 'chat', text, timestamp: Date.now(), senderId: this.clientId };
    channel.send(JSON.stringify(msg));
    return msg;
  }

  sendClipboard(text) {
    const channel = this._messageChannel();
    if (!isOpen(channel)) return;
    channel.send(JSON.stringify({ type: 'clipboard', text }));
  }

  // Resolves on "bufferedamountlow"; rejects if the channel closes, fails or
  // the session is torn down first, so a sender never waits forever.
  _waitForBufferDrain(channel) {
    return new Promise((resolve, reject) => {
      const cleanup = () => {
        channel.removeEventListener('bufferedamountlow', onLow);
        channel.removeEventListener('close', onClose);
        channel.removeEventListener('error', onError);
        this._bufferWaits.delete(fail);
      };
      const fail = (err) => {
        cleanup();
        reject(err);
      };
      const onLow = () => {
        cleanup();
        resolve();
      };
      const onClose = () => fail(new Error(TEXT.channelClosedDuringFile));
      const onError = (event) => fail(event?.error ?? new Error(TEXT.channelClosedDuringFile));
      channel.addEventListener('bufferedamountlow', onLow);
      channel.addEventListener('close', onClose);
      channel.addEventListener('error', onError);
      this._bufferWaits.add(fail);
      if (channel.readyState !== 'open') fail(new Error(TEXT.channelClosedDuringFile));
    });
  }

  async sendFile(file, onProgress) {
    const channel = this._messageChannel();
    if (!isOpen(channel)) throw new Error(TEXT.fileChannelClosed);

    const fileId = Math.random().toString(36).substring(2, 9);
    const size = file.size;
    channel.send(
      JSON.stringify({
        type: 'file_start',
        fileId,
        name: file.name,
        size,
        mimeType: file.type || 'application/octet-stream',
        totalChunks: Math.ceil(size / CHUNK_BYTES),
      }),
    );

    let offset = 0;
    let chunkIndex = 0;
    while (offset < size) {
      if (channel.bufferedAmount > MAX_BUFFERED_BYTES) await this._waitForBufferDrain(channel);
      const end = Math.min(offset + CHUNK_BYTES, size);
      const bytes = new Uint8Array(await file.slice(offset, end).arrayBuffer());
      // A file that shrank while being sent would otherwise loop forever.
      if (bytes.length === 0) throw new Error(`Filen kunne ikke leses fra byte ${offset}.`);
      channel.send(
        JSON.stringify({
          type: 'file_chunk',
          fileId,
          chunkIndex,
          chunkSize: bytes.length,
          chunk: bytesToBase64(bytes),
        }),
      );
      offset += bytes.length;
      chunkIndex += 1;
      if (typeof onProgress === 'function') {
        onProgress({ fileId, offset, total: size, progress: percent(offset, size) });
      }
    }

    channel.send(JSON.stringify({ type: 'file_end', fileId }));
  }

  _handleReliableMessage(raw) {
    try {
      const msg = JSON.parse(raw);
      switch (msg?.type) {
        case 'chat':
          this.onChatMessage({
            text: msg.text,
            senderId: msg.senderId || this.activePartnerId,
            timestamp: msg.timestamp || Date.now(),
            isMe: false,
          });
          break;
        case 'clipboard':
          this.onClipboardReceived(msg.text);
          break;
        case 'file_start':
          this._incomingFiles.set(msg.fileId, {
            name: msg.name,
            size: msg.size,
            mimeType: msg.mimeType,
            receivedChunks: [],
            receivedBytes: 0,
          });
          this.onFileTransferStart({ fileId: msg.fileId, name: msg.name, size: msg.size, direction: 'download' });
          break;
        case 'file_chunk': {
          const record = this._incomingFiles.get(msg.fileId);
          if (!record) break;
          record.receivedChunks.push(msg.chunk);
          record.receivedBytes += msg.chunkSize;
          this.onFileTransferProgress({
            fileId: msg.fileId,
            receivedBytes: record.receivedBytes,
            totalBytes: record.size,
            progress: percent(record.receivedBytes, record.size),
            direction: 'download',
          });
          break;
        }
        case 'file_end': {
          const record = this._incomingFiles.get(msg.fileId);
          if (!record) break;
          const parts = record.receivedChunks.map(base64ToBytes);
          const blob = new Blob(parts, { type: record.mimeType || 'application/octet-stream' });
          const downloadUrl = URL.createObjectURL(blob);
          this._incomingFiles.delete(msg.fileId);
          this.onFileTransferComplete({
            fileId: msg.fileId,
            name: record.name,
            size: record.size,
            downloadUrl,
            direction: 'download',
          });
          break;
        }
        default:
          break;
      }
    } catch (err) {
      console.warn('[WebRTC] Error handling reliable message:', err);
    }
  }
}

export default WebRtcManager;
