// The page's transport: one object behind which the signaling link, the peer session and
// reliable messaging (chat, clipboard, files) meet. The parts live under webrtc/.
import { defaultSignalingUrl } from './config.js';
import { TEXT } from './webrtc/texts.js';
import { SignalingLink } from './webrtc/signaling-link.js';
import { FileTransfer } from './webrtc/file-transfer.js';
import { applyScreenEncoding, preferScreenCodecs } from './webrtc/screen-encoding.js';
import { ScreenPacer } from './webrtc/screen-pacing.js';
import { startScreenSampler } from './webrtc/screen-sampler.js';
import { LinkRecovery } from './webrtc/link-recovery.js';
import { RELIABLE_CALLBACKS, RELIABLE_MESSAGES } from './webrtc/reliable-messages.js';
import { CHAT_RATE, CLIPBOARD_RATE, createFloodReporter, createRateGate, cutChatText } from './webrtc/flood-limits.js';
import {
  addLocalStream,
  addReceiveTransceivers,
  addRemoteCandidate,
  answerRestart,
  attachCandidateHandler,
  attachIncomingChannels,
  attachRemoteTrackHandler,
  attachStateHandlers,
  closeChannel,
  closeConnection,
  createHostConnection,
  createOperatorChannels,
  createOperatorConnection,
  createRestartOffer,
  drainCandidates,
  isOpen,
  isRestartDescription,
  replaceVideoTrack,
  routeSharedMessage,
  sampleTelemetry,
  stopStreamTracks,
} from './webrtc/peer-session.js';

const TELEMETRY_MS = 1000;
// The server closes a connection with this code when the same device registered again elsewhere.
const CLOSE_REPLACED = 4001;
// Pointer moves queued beyond this are dropped: the newest position matters, not the path.
const MOVE_BACKLOG_BYTES = 8192;
const RELEASES = new Set(['keyup', 'mouseup']);
// How long a closed channel waits for the partner's hangup, which carries the real reason.
const HANGUP_WAIT_MS = 3000;

const noop = () => {};

// The transport's own callbacks; reliable messaging's come from its table.
export const CALLBACKS = [
  'onStatusChange',
  'onRegistered',
  'onIncomingCall',
  'onSessionStarted',
  'onSessionEnded',
  'onRemoteTrack',
  'onDataMessage',
  'onTelemetryUpdate',
  'onConnectionInterrupted',
  'onConnectionResumed',
  'onDialRefused',
  ...RELIABLE_CALLBACKS,
];

export class WebRtcManager {
  constructor(options = {}) {
    const opts = options || {};
    this.signalingUrl = opts.signalingUrl || defaultSignalingUrl;
    this.clientId = opts.clientId || null;
    // Proves to the server that `clientId` belongs to this device; handed out with the ID.
    this.deviceSecret = opts.deviceSecret || null;
    this.password = opts.password || '';
    this.permanentPassword = opts.permanentPassword || '';
    this.allowUnattended = Boolean(opts.allowUnattended);
    this.deviceName = opts.deviceName || 'Skarvo Client';
    for (const name of CALLBACKS) {
      this[name] = typeof opts[name] === 'function' ? opts[name] : noop;
    }

    this.signaling = new SignalingLink({
      onOpen: () => {
        this._setStatus('connected', TEXT.connected);
        this.signaling.sendNow(this._registerMessage());
      },
      onMessage: (msg) => this._handleSignalingMessage(msg),
      onClose: (event) => {
        if (event?.code === CLOSE_REPLACED) {
          // Another copy of this device holds the ID now; this one comes back under a new ID.
          console.warn('[WebRTC] Replaced by a newer connection of this device; registering anew');
          this.clientId = null;
          this.deviceSecret = null;
        }
        this._setStatus('offline', TEXT.offline);
        // A session whose peers have met goes on peer to peer while the link comes back; one
        // still being set up cannot finish without the server.
        if (!this._recovery?.wasUp) this._teardownPeer();
      },
      onCreateFailed: (err) => this._setStatus('offline', TEXT.connectFailed + (err?.message ?? String(err))),
      onReconnectDue: () => {
        console.log('[WebRTC] Attempting reconnection to:', this.signalingUrl);
        this.connectSignaling();
      },
    });
    this.files = new FileTransfer(
      {
        onStart: (info) => this.onFileTransferStart(info),
        onProgress: (info) => this.onFileTransferProgress(info),
        onComplete: (info) => this.onFileTransferComplete(info),
        onFailed: (info) => this.onFileTransferFailed(info),
        onFlood: (count) => this._floods.files.note(count),
        onRefused: (info, reason) => this.onFileRefused(info, reason),
      },
      {
        channel: () => this._messageChannel(),
        maxMessageSize: () => this.peerConnection?.sctp?.maxMessageSize,
        createSink: typeof opts.createFileSink === 'function' ? opts.createFileSink : undefined,
        receiveWindow: opts.fileReceiveWindow,
        refuse: typeof opts.refuseFile === 'function' ? opts.refuseFile : undefined,
        admit: typeof opts.admitFile === 'function' ? opts.admitFile : undefined,
      },
    );
    this._resetFloodLimits();
    // What this host lets the partner do, told to it over the reliable channel; null: never said.
    this._standing = new Map();

    this.iceServers = [];
    this.peerConnection = null;
    this.controlChannel = null;
    this.reliableChannel = null;
    this.localStream = null;
    this.iceCandidateQueue = [];
    this.activePartnerId = null;
    this.telemetryInterval = null;
    this._pacer = null;
    // Host in a browser: compares samples of the screen where the app cannot report changes.
    this._sampler = null;
    // Host: whether the app reports screen changes itself (see useScreenChanges).
    this._screenChanges = false;
    this._recovery = null;
    this._statusBeforeOutage = null;
    this._hangupWait = null;

    // An incoming call handed to the front end and not yet answered.
    this._pendingCall = null;
    this._lastStatus = null;
  }

  // ---- status and signaling link ----

  _setStatus(status, message) {
    this._lastStatus = { status, message };
    this.onStatusChange(status, message);
  }

  connectSignaling() {
    this._setStatus('connecting', TEXT.connecting);
    this.signaling.open(this.signalingUrl);
  }

  _registerMessage() {
    const msg = {
      type: 'register',
      clientId: this.clientId,
      password: this.password,
      permanentPassword: this.permanentPassword,
      allowUnattended: this.allowUnattended,
      deviceName: this.deviceName,
    };
    if (this.clientId && this.deviceSecret) msg.deviceSecret = this.deviceSecret;
    return msg;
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
    if (this.signaling.isOpen()) this.signaling.sendNow(this._registerMessage());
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
        if (isRestartDescription(msg.candidate)) await this._onRestartDescription(msg.candidate);
        else if (msg.candidate) await addRemoteCandidate(this.peerConnection, this.iceCandidateQueue, msg.candidate);
        break;
      case 'session_ended': {
        const duringOutage = this._linkInterrupted();
        this._teardownPeer();
        this._setStatus('ready', TEXT.ready);
        this._reportEnded(msg.reason || TEXT.partnerEnded, duringOutage);
        break;
      }
      default:
        break;
    }
  }

  _onRegistered(msg) {
    if (typeof msg.deviceSecret === 'string' && msg.deviceSecret) {
      this.deviceSecret = msg.deviceSecret;
    } else if (msg.clientId !== this.clientId) {
      this.deviceSecret = null; // the old secret belongs to the old ID
    }
    this.clientId = msg.clientId;
    // Without a list from the server no third party learns of the session: host candidates only.
    this.iceServers = Array.isArray(msg.iceServers) ? msg.iceServers : [];
    this._setStatus('ready', TEXT.ready);
    this.onRegistered(this.clientId, this.deviceSecret);
  }

  _onIncomingConnection(msg) {
    const fromId = msg.fromId;
    // A second caller must never take over the running session's peer.
    if (this.peerConnection || this._pendingCall) {
      console.warn('[WebRTC] Refused incoming connection while busy:', fromId);
      try {
        this.signaling.send({ type: 'dial_answer', targetId: fromId, accepted: false, reason: TEXT.hostBusy });
      } catch (err) {
        console.warn('[WebRTC] Error refusing incoming connection:', err);
      }
      return;
    }

    this.activePartnerId = fromId;
    const call = {};
    this._pendingCall = call;
    const sdpOffer = msg.sdpOffer;
    // The server hands out relay credentials only with a dial that passed its password check.
    const iceServers = Array.isArray(msg.iceServers) ? msg.iceServers : null;
    call.fromId = fromId;
    call.deviceName = msg.deviceName;
    call.unattended = Boolean(msg.unattended);
    call.accept = async (stream) => {
      if (this._pendingCall === call) this._pendingCall = null;
      await this._acceptIncoming(fromId, sdpOffer, stream, iceServers);
    };
    call.reject = (reason) => {
      if (this._pendingCall === call) this._pendingCall = null;
      this.signaling.send({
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
      // Only the dial this page still waits for is reported; one it gave up on is just dropped.
      const waiting = Boolean(this.peerConnection);
      this._teardownPeer();
      if (!waiting) return;
      const reason = msg.reason || TEXT.rejectedByHost;
      console.log('[WebRTC] Dial refused:', reason);
      this._setStatus('ready', TEXT.ready);
      const retryAfter = Number.isFinite(msg.retryAfter) && msg.retryAfter > 0 ? msg.retryAfter : null;
      this.onDialRefused({ partnerId: msg.targetId ?? null, reason, retryAfter });
      return;
    }
    const pc = this.peerConnection;
    if (!msg.sdpAnswer || !pc) return;

    // The offer went out before the dial was checked, so the host's relay carries this session;
    // the operator's credentials serve any later gathering.
    if (Array.isArray(msg.iceServers) && typeof pc.setConfiguration === 'function') {
      try {
        pc.setConfiguration({ ...pc.getConfiguration(), iceServers: msg.iceServers });
      } catch (err) {
        console.warn('[WebRTC] Could not take the relay servers:', err);
      }
    }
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

  _wireControlChannel(channel) {
    this.controlChannel = channel;
    channel.onopen = () => {
      console.log('[WebRTC] Control DataChannel open!');
      this.files.channelOpened();
    };
    channel.onmessage = (event) => this._onControlMessage(event.data);
    channel.onclose = () => this._onChannelClosed(channel);
  }

  // Host: the app tells when the screen changes; the pacer goes by that from now on.
  useScreenChanges() {
    this._screenChanges = true;
    this._sampler?.stop();
    this._sampler = null;
    this._pacer?.useScreenChanges();
  }

  // Where the app does not report changes, the screen's samples do, if the engine allows.
  _sampleScreen(stream) {
    this._sampler?.stop();
    this._sampler = null;
    if (this._screenChanges) return;
    const [track] = stream?.getVideoTracks?.() ?? [];
    this._sampler = startScreenSampler(track, () => this._pacer?.changed());
    if (this._sampler) this._pacer?.useScreenChanges();
  }

  screenChanged() {
    this._pacer?.changed();
  }

  // On the host these are the operator's input: the screen goes back to the full rate with it.
  _onControlMessage(data) {
    this._pacer?.wake();
    this.onDataMessage(data);
  }

  _wireReliableChannel(channel) {
    this.reliableChannel = channel;
    channel.binaryType = 'arraybuffer';
    channel.onopen = () => {
      console.log('[WebRTC] Reliable DataChannel open!');
      this.files.greet(channel);
      this._sendStanding();
      this.files.channelOpened();
    };
    channel.onmessage = (event) => this._handleReliableMessage(event.data);
    channel.onclose = () => {
      // Transfers fail visibly when their channel goes, even before the session notices.
      if (this.reliableChannel === channel) this.files.abortAll();
      this._onChannelClosed(channel);
    };
    if (channel.readyState === 'open') {
      this.files.greet(channel);
      this._sendStanding();
    }
  }

  // A channel of the running session closes only when the partner closed its connection: it
  // ended the session. Its hangup, with the reason, normally follows through the server; when
  // it does not come (a restarted server knows nothing of the session) the session ends anyway.
  _onChannelClosed(channel) {
    if (channel !== this.controlChannel && channel !== this.reliableChannel) return;
    if (this._hangupWait) return;
    console.log('[WebRTC] Data channel closed by the partner:', channel.label);
    const pc = this.peerConnection;
    this._hangupWait = setTimeout(() => {
      this._hangupWait = null;
      if (this.peerConnection === pc) this.disconnectSession(TEXT.partnerEnded);
    }, HANGUP_WAIT_MS);
  }

  _wireSharedChannel(channel) {
    this.controlChannel = channel;
    this.reliableChannel = channel;
    channel.binaryType = 'arraybuffer';
    channel.onopen = () => {
      this._sendStanding();
      this.files.channelOpened();
    };
    channel.onclose = () => this._onChannelClosed(channel);
    channel.onmessage = (event) =>
      routeSharedMessage(
        event.data,
        (data) => this._handleReliableMessage(data),
        (data) => this._onControlMessage(data),
      );
  }

  _sendCandidateTo(targetId) {
    return (candidate) => this.signaling.send({ type: 'ice_candidate', targetId, candidate });
  }

  async dial(targetId, password) {
    // One session per instance: a running one ends before the next is built.
    if (this.peerConnection) this.disconnectSession(TEXT.sessionEnded);

    const statusBefore = this._lastStatus;
    let pc = null;
    try {
      this.activePartnerId = targetId;
      this._setStatus('connecting', `Oppretter kryptert P2P-økt til ${targetId}...`);

      pc = createOperatorConnection(this.iceServers);
      this.peerConnection = pc;

      this._watchLink(pc, 'Operator', () => this._restartIce(pc, targetId));
      attachCandidateHandler(pc, this._sendCandidateTo(targetId));
      attachRemoteTrackHandler(pc, (stream) => this.onRemoteTrack(stream));

      const channels = createOperatorChannels(pc);
      this._wireControlChannel(channels.control);
      this._wireReliableChannel(channels.reliable);
      addReceiveTransceivers(pc);

      const offer = await pc.createOffer({ offerToReceiveVideo: true, offerToReceiveAudio: true });
      await pc.setLocalDescription(offer);
      const sdpOffer = pc.localDescription ?? offer;

      this.signaling.send({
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

  async _acceptIncoming(callerId, sdpOffer, stream, iceServers = null) {
    if (this.peerConnection) this.disconnectSession(TEXT.sessionEnded);

    let pc = null;
    try {
      this.localStream = stream || null;
      this.activePartnerId = callerId;

      pc = createHostConnection(iceServers ?? this.iceServers);
      this.peerConnection = pc;

      this._watchLink(pc, 'Host', null);
      attachCandidateHandler(pc, this._sendCandidateTo(callerId));
      if (stream) {
        addLocalStream(pc, stream, () => this.disconnectSession(TEXT.sharingStopped));
        preferScreenCodecs(pc);
      }
      attachIncomingChannels(pc, {
        control: (channel) => this._wireControlChannel(channel),
        reliable: (channel) => this._wireReliableChannel(channel),
        shared: (channel) => this._wireSharedChannel(channel),
      });

      await pc.setRemoteDescription(sdpOffer);
      await this._drainIceCandidates();
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      if (stream) {
        await applyScreenEncoding(pc);
        this._pacer = new ScreenPacer(pc, { screenChanges: this._screenChanges });
        this._pacer.start();
        this._sampleScreen(stream);
      }
      const sdpAnswer = pc.localDescription ?? answer;

      this.signaling.send({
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

  // ---- riding out a broken link ----

  _watchLink(pc, role, restartIce) {
    const recovery = new LinkRecovery({
      restartIce,
      onInterrupted: () => {
        this._statusBeforeOutage = this._lastStatus;
        this._setStatus('connecting', TEXT.reconnecting);
        this.onConnectionInterrupted(TEXT.reconnecting);
      },
      onResumed: () => {
        const before = this._statusBeforeOutage;
        if (before) this._setStatus(before.status, before.message);
        this.onConnectionResumed(TEXT.resumed);
      },
      onGiveUp: (afterOutage) => {
        this.disconnectSession(afterOutage ? TEXT.linkGaveUp : TEXT.iceLost);
        // The outage has most likely stalled the server socket as well: its TCP retransmissions
        // back off to a minute and more, so the next dial could wait that long. A new socket is
        // back within seconds, and the server ends what the old one still held.
        if (afterOutage) this.connectSignaling();
      },
    });
    this._recovery = recovery;
    attachStateHandlers(pc, role, {
      onIceState: (state) => {
        if (this._recovery === recovery) recovery.update(state);
      },
      onLost: (text) => this.disconnectSession(text),
    });
  }

  async _restartIce(pc, targetId) {
    if (this.peerConnection !== pc) return;
    const offer = await createRestartOffer(pc);
    console.log('[WebRTC] Restarting ICE');
    this.signaling.send({ type: 'ice_candidate', targetId, candidate: offer });
  }

  async _onRestartDescription(description) {
    const pc = this.peerConnection;
    if (!pc || !pc.remoteDescription) return;
    if (description.type === 'offer') {
      const partnerId = this.activePartnerId;
      const answer = await answerRestart(pc, description);
      if (this.peerConnection === pc) this.signaling.send({ type: 'ice_candidate', targetId: partnerId, candidate: answer });
    } else if (pc.signalingState === 'have-local-offer') {
      await pc.setRemoteDescription(description);
    }
  }

  _drainIceCandidates() {
    return drainCandidates(() => this.peerConnection, this.iceCandidateQueue);
  }

  sendInputEvent(eventData) {
    const channel = this.controlChannel || this.reliableChannel;
    if (!isOpen(channel)) return;
    // While the partner is unreachable only releases go out: the host has let go of everything,
    // and presses queued now would land seconds late.
    if (this._recovery?.interrupted && !RELEASES.has(eventData?.type)) return;
    if (eventData?.type === 'mousemove' && channel.bufferedAmount > MOVE_BACKLOG_BYTES) return;
    channel.send(JSON.stringify(eventData));
  }

  disconnectSession(reason) {
    const text = reason || TEXT.sessionEnded;
    const duringOutage = this._linkInterrupted();
    const partnerId = this.activePartnerId;
    if (partnerId && this.signaling.isOpen()) {
      try {
        this.signaling.sendNow({ type: 'hangup', targetId: partnerId, reason: text });
      } catch (err) {
        console.warn('[WebRTC] Error sending hangup:', err);
      }
    }
    this._teardownPeer();
    this._setStatus('ready', TEXT.ready);
    this._reportEnded(text, duringOutage);
  }

  // The page is going away: the partner is told why, and the link is closed by us so that the
  // hangup leaves before the browser drops the socket.
  leave(reason) {
    if (this.activePartnerId || this.peerConnection) this.disconnectSession(reason);
    this.signaling.close();
  }

  _linkInterrupted() {
    return Boolean(this._recovery?.interrupted);
  }

  // An end that comes from a broken link is one the user did not ask for: the front end tells
  // them why.
  _reportEnded(reason, duringOutage) {
    if (duringOutage || reason === TEXT.linkGaveUp) this.onSessionEnded(reason, { linkLost: true });
    else this.onSessionEnded(reason);
  }

  _teardownPeer() {
    if (this._recovery) {
      this._recovery.stop();
      this._recovery = null;
    }
    this._statusBeforeOutage = null;
    clearTimeout(this._hangupWait);
    this._hangupWait = null;
    this._pacer?.stop();
    this._pacer = null;
    this._sampler?.stop();
    this._sampler = null;

    if (this.telemetryInterval) {
      clearInterval(this.telemetryInterval);
      this.telemetryInterval = null;
    }

    if (this.localStream) {
      stopStreamTracks(this.localStream);
      this.localStream = null;
    }

    this.files.abortAll();

    for (const field of ['controlChannel', 'reliableChannel']) {
      const channel = this[field];
      if (!channel) continue;
      closeChannel(channel);
      this[field] = null;
    }

    if (this.peerConnection) {
      closeConnection(this.peerConnection);
      this.peerConnection = null;
    }

    this.activePartnerId = null;
    this.iceCandidateQueue = [];
    this._pendingCall = null;
    this._standing = new Map();
    this._resetFloodLimits();
  }

  // Each session starts with full allowances; reports of the last one are not delivered late.
  _resetFloodLimits() {
    for (const reporter of Object.values(this._floods ?? {})) reporter.stop();
    this._gates = { chat: createRateGate(CHAT_RATE), clipboard: createRateGate(CLIPBOARD_RATE) };
    this._floods = {};
    for (const kind of ['chat', 'clipboard', 'files']) {
      this._floods[kind] = createFloodReporter((count) => this.onPartnerFlood({ kind, count }));
    }
  }

  async replaceMediaStream(newStream) {
    const pc = this.peerConnection;
    if (!pc) return;
    const newTrack = newStream?.getVideoTracks?.()[0];
    if (!newTrack) return;

    await replaceVideoTrack(pc, newTrack);
    this._pacer?.restart();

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
    this._sampleScreen(newStream);
  }

  _startTelemetryLoop() {
    if (this.telemetryInterval) clearInterval(this.telemetryInterval);
    this.telemetryInterval = setInterval(async () => {
      const pc = this.peerConnection;
      if (!pc) return;
      const sample = await sampleTelemetry(pc);
      if (sample) this.onTelemetryUpdate(sample);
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

  // Host: what the partner may do in this session; sent now when the channel is open, else
  // when it opens, and again at every change. An earlier partner ignores the message.
  setSessionRights(rights) {
    this._setStanding('session_rights', rights);
  }

  // Host: the monitors the partner may choose from and the one shown, kept like the rights.
  setMonitors(monitors) {
    this._setStanding('monitors', monitors);
  }

  // Operator: which monitor the host is to show (null: all of them).
  showMonitor(id) {
    const channel = this._messageChannel();
    if (!isOpen(channel)) return;
    channel.send(JSON.stringify({ type: 'show_monitor', id }));
  }

  // Messages that say how things stand: the latest of each type goes out whenever a channel
  // opens, so a partner never misses one.
  _setStanding(type, content) {
    if (content) this._standing.set(type, { type, ...content });
    else this._standing.delete(type);
    this._sendStanding(type);
  }

  _sendStanding(only = null) {
    const channel = this._messageChannel();
    if (!isOpen(channel)) return;
    for (const [type, msg] of this._standing) {
      if (only && type !== only) continue;
      try {
        channel.send(JSON.stringify(msg));
      } catch (err) {
        console.warn(`[WebRTC] Error sending ${type}:`, err);
      }
    }
  }

  sendClipboard(text) {
    const channel = this._messageChannel();
    if (!isOpen(channel)) return;
    channel.send(JSON.stringify({ type: 'clipboard', text }));
  }

  // options.signal (an AbortSignal) cancels the transfer; the partner is told.
  async sendFile(file, onProgress, options) {
    // A file picked as the session starts waits for the channel instead of being refused.
    if (this.peerConnection && !isOpen(this._messageChannel())) await this.files.channelOpen(options?.signal);
    return this.files.send(this._messageChannel(), file, onProgress, options);
  }

  // Cancels a file being received; the partner is told. False when no such transfer runs.
  cancelFileTransfer(fileId) {
    return this.files.cancelIncoming(fileId);
  }

  _handleReliableMessage(raw) {
    try {
      if (typeof raw !== 'string') {
        this.files.receiveBinary(raw);
        return;
      }
      const msg = JSON.parse(raw);
      RELIABLE_MESSAGES.get(msg?.type)?.handle(this, msg);
    } catch (err) {
      console.warn('[WebRTC] Error handling reliable message:', err);
    }
  }

  _receiveChat(msg) {
    if (!this._gates.chat.take()) {
      this._floods.chat.note();
      return;
    }
    this.onChatMessage({
      text: cutChatText(msg.text),
      senderId: msg.senderId || this.activePartnerId,
      timestamp: msg.timestamp || Date.now(),
      isMe: false,
    });
  }

  _receiveClipboard(msg) {
    if (typeof msg.text !== 'string') return;
    if (!this._gates.clipboard.take()) {
      this._floods.clipboard.note();
      return;
    }
    this.onClipboardReceived(msg.text);
  }
}

export default WebRtcManager;
