// The RTCPeerConnection side of a session: building the operator's and the host's connection,
// watching its state, wiring the data channels, trickling candidates, telemetry and teardown.
// The manager owns the session's fields; these functions act on the objects it hands them.
import { TEXT } from './texts.js';
import { preferReceivedScreenCodecs, showScreenAtOnce } from './screen-encoding.js';
import { replaceScreenTrack, videoSender } from './screen-pacing.js';
import { RELIABLE_TYPES } from './reliable-messages.js';
import { askForFrameNumbers, createDirectScreenConnection, passFramesOn, showDirectScreen, usesDirectScreen } from './direct-screen.js';

export const CONTROL_LABEL = 'skarvo-control';
export const RELIABLE_LABEL = 'skarvo-reliable';
export function isOpen(channel) {
  return Boolean(channel) && channel.readyState === 'open';
}

export function createOperatorConnection(iceServers) {
  return createDirectScreenConnection({ iceServers, iceTransportPolicy: 'all', bundlePolicy: 'max-bundle' });
}

export function createHostConnection(iceServers) {
  return new RTCPeerConnection({ iceServers });
}

// The operator only receives media.
export function addReceiveTransceivers(pc) {
  for (const kind of ['video', 'audio']) {
    try {
      const transceiver = pc.addTransceiver(kind, { direction: 'recvonly' });
      if (kind === 'video') {
        preferReceivedScreenCodecs(transceiver);
        askForFrameNumbers(transceiver);
      }
    } catch (err) {
      console.warn('[WebRTC] addTransceiver warning:', err);
    }
  }
}

// Input is fully reliable: on a lossy link an abandoned key press types the wrong text and an
// abandoned release leaves a key held on the host. The sender thins pointer moves instead when
// the channel backs up (sendInputEvent).
export function createOperatorChannels(pc) {
  return {
    control: pc.createDataChannel(CONTROL_LABEL, { ordered: true }),
    reliable: pc.createDataChannel(RELIABLE_LABEL, { ordered: true }),
  };
}

const ICE_DOWN = new Set(['disconnected', 'failed']);

// onIceState(state) gets every ICE connection state (a broken path may heal: link-recovery.js
// decides). onLost(reasonText) runs when the connection fails while ICE is fine, which no ICE
// restart can mend.
export function attachStateHandlers(pc, role, { onIceState, onLost }) {
  pc.onconnectionstatechange = () => {
    const state = pc.connectionState;
    console.log(`[WebRTC] ${role} connection state:`, state);
    if (state === 'failed' && !ICE_DOWN.has(pc.iceConnectionState)) onLost(TEXT.peerLost);
  };
  pc.oniceconnectionstatechange = () => {
    const state = pc.iceConnectionState;
    console.log(`[WebRTC] ${role} ICE state:`, state);
    onIceState(state);
  };
}

// ICE restarts travel in `ice_candidate`, the one message the server relays both ways during a
// session, with an offer or answer in place of the candidate. Earlier pages fail to add it as a
// candidate, log it and go on.
export function isRestartDescription(candidate) {
  return (
    Boolean(candidate) &&
    candidate.candidate === undefined &&
    (candidate.type === 'offer' || candidate.type === 'answer') &&
    typeof candidate.sdp === 'string'
  );
}

// Operator: a fresh offer with new ICE credentials; the host answers it with answerRestart.
export async function createRestartOffer(pc) {
  const offer = await pc.createOffer({ iceRestart: true });
  await pc.setLocalDescription(offer);
  const local = pc.localDescription ?? offer;
  return { type: local.type, sdp: local.sdp };
}

// Host: applies the operator's restart offer and gives the answer to send back.
export async function answerRestart(pc, offer) {
  await pc.setRemoteDescription(offer);
  const answer = await pc.createAnswer();
  await pc.setLocalDescription(answer);
  const local = pc.localDescription ?? answer;
  return { type: local.type, sdp: local.sdp };
}

export function attachCandidateHandler(pc, sendCandidate) {
  pc.onicecandidate = (event) => {
    if (!event.candidate) return;
    const candidate = typeof event.candidate.toJSON === 'function' ? event.candidate.toJSON() : event.candidate;
    try {
      sendCandidate(candidate);
    } catch (err) {
      console.warn('[WebRTC] Error sending ICE candidate:', err);
    }
  };
}

export function attachRemoteTrackHandler(pc, onStream) {
  pc.ontrack = (event) => {
    console.log('[WebRTC] Received remote media track:', event.track.kind);
    showScreenAtOnce(event.receiver);
    const stream = event.streams && event.streams[0] ? event.streams[0] : new MediaStream([event.track]);
    if (!usesDirectScreen(pc)) onStream(stream);
    else if (event.track.kind === 'video') showDirectScreen(event.receiver, stream, onStream);
    else {
      passFramesOn(event.receiver);
      onStream(stream);
    }
  };
}

// The host shares its screen; the end of any shared track ends the session.
export function addLocalStream(pc, stream, onTrackEnded) {
  for (const track of stream.getTracks()) {
    track.onended = () => {
      console.log('[WebRTC] Host local media track ended by user');
      onTrackEnded();
    };
    pc.addTrack(track, stream);
  }
}

// Sorts the operator's channels by label; an unknown label is one channel that carries both.
export function attachIncomingChannels(pc, wire) {
  pc.ondatachannel = (event) => {
    const channel = event.channel;
    if (channel.label === CONTROL_LABEL) wire.control(channel);
    else if (channel.label === RELIABLE_LABEL) wire.reliable(channel);
    else wire.shared(channel);
  };
}

export function routeSharedMessage(data, toReliable, toControl) {
  // Input events are text; binary messages are file chunks.
  if (typeof data !== 'string') {
    toReliable(data);
    return;
  }
  let type;
  try {
    type = JSON.parse(data)?.type;
  } catch {
    type = undefined;
  }
  if (RELIABLE_TYPES.has(type)) toReliable(data);
  else toControl(data);
}

// Candidates that arrive before the remote description wait in the queue.
export async function addRemoteCandidate(pc, queue, candidate) {
  if (pc && pc.remoteDescription) {
    try {
      await pc.addIceCandidate(candidate);
    } catch (err) {
      console.warn('[WebRTC] Error adding ICE candidate:', err);
    }
    return;
  }
  queue.push(candidate);
}

// currentPc() is read for every candidate: the session may change while one is added.
export async function drainCandidates(currentPc, queue) {
  while (queue.length > 0) {
    const candidate = queue.shift();
    const pc = currentPc();
    if (!pc || !pc.remoteDescription) continue;
    try {
      await pc.addIceCandidate(candidate);
    } catch (err) {
      console.warn('[WebRTC] Error adding queued candidate:', err);
    }
  }
}

export function stopStreamTracks(stream) {
  try {
    for (const track of stream.getTracks()) {
      track.onended = null;
      track.stop();
    }
  } catch (err) {
    console.warn('[WebRTC] Error stopping local tracks:', err);
  }
}

export function closeChannel(channel) {
  try {
    channel.close();
  } catch {
    // Already closed.
  }
}

export function closeConnection(pc) {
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
}

// Swaps the shared video track in place, so the partner keeps the same stream.
export async function replaceVideoTrack(pc, newTrack) {
  const sender = videoSender(pc);
  if (sender) await replaceScreenTrack(sender, newTrack);
}

// Round-trip time of the chosen candidate pair and the received frame rate; null when the
// statistics cannot be read.
export async function sampleTelemetry(pc) {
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
    return null;
  }
  return { rtt, fps };
}
