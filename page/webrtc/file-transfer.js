// Files over the reliable channel, both ways. Sending reads the file a block at a time and keeps
// the channel's buffer between two marks paced to the link (file-pacing.js); receiving streams
// each file into a sink. Peers that both sent the hello use binary chunks and a window of
// acknowledged bytes; any other peer gets and may send the JSON + Base64 format.
import { TEXT } from './texts.js';
import { isOpen } from './peer-session.js';
import {
  BINARY_CHUNK_BYTES,
  HELLO,
  LEGACY_CHUNK_BYTES,
  binaryChunkBytes,
  bytesToBase64,
  base64ToBytes,
  frameChunk,
  newFileId,
  percent,
  unframeChunk,
} from './file-wire.js';
import { IncomingFile } from './file-receiver.js';
import { READ_BLOCK_BYTES, createBlockReader } from './file-block-reader.js';
import { createBrowserSink } from './file-sinks.js';
import { createRateMeter } from './transfer-rate.js';
import { START_WINDOW_BYTES, createDeliveryMeter, createDrainMeter, pace } from './file-pacing.js';
import { FILE_START_RATE, MAX_INCOMING_FILES, REFUSAL_RATE, createRateGate } from './flood-limits.js';
import { removeInvisibleFormatting } from './visible-text.js';

// The most the sender keeps buffered on a fast link; a slower one gets less (file-pacing.js).
export const HIGH_WATER = 4 * 1024 * 1024;
// Binary bytes sent but not yet written by the receiver; bounds the receiver's memory.
export const ACK_WINDOW = 16 * 1024 * 1024;

// A transfer ended on purpose: by this side (`by` "local") or by the partner.
export class TransferCancelled extends Error {
  constructor(message, by) {
    super(message);
    this.name = 'TransferCancelled';
    this.by = by;
  }
}

export class FileTransfer {
  // events: onStart, onProgress, onComplete, onFailed for received files.
  // options: channel() the channel to answer on, maxMessageSize() of the connection,
  // createSink(info) where received files go (default: the browser's private file system or memory),
  // receiveWindow the most bytes the partner may send to this side unconfirmed (default: its own),
  // refuse(info) a reason to turn a file down at once, unseen, or null; admit(info) whether a
  // received file may land: resolves to { accepted, reason } (default: yes).
  // events.onFlood(count) hears of announcements refused for coming too fast or too many,
  // events.onRefused(info, reason) of the ones refuse() turned down.
  constructor(
    events,
    { channel = () => null, maxMessageSize = () => undefined, createSink, receiveWindow, refuse, admit } = {},
  ) {
    this.events = events;
    this.refuse = refuse || (() => null);
    this.admit = admit || (() => ({ accepted: true }));
    this.startGate = createRateGate(FILE_START_RATE);
    this.refusalGate = createRateGate(REFUSAL_RATE);
    this.channel = channel;
    this.maxMessageSize = maxMessageSize;
    this.createSink = createSink || ((info) => createBrowserSink(info));
    this.receiveWindow = receiveWindow;
    this.partnerBinary = false;
    // What the partner asked for in its hello; an earlier partner asks nothing.
    this.partnerWindow = Infinity;
    // Payload of a binary chunk before the connection's cap, the most unacknowledged bytes allowed
    // (a slow link gets less: file-pacing.js) and the bytes read from the file at a time;
    // bench/transport tries other values here.
    this.chunkBytes = BINARY_CHUNK_BYTES;
    this.ackWindow = ACK_WINDOW;
    this.readBytes = READ_BLOCK_BYTES;
    this.incoming = new Map();
    // Files being sent, by transfer ID: { cancelled, acked, complete, wake }.
    this.outgoing = new Map();
    // Senders waiting for their channel or the partner; released by abortAll.
    this.bufferWaits = new Set();
    // Senders waiting for the session's channel to open.
    this.openWaits = new Set();
    // Per channel: bytes handed to it and how fast it drains, shared by concurrent transfers.
    this.pacing = new WeakMap();
    this.now = () => performance.now();
  }

  // Resolves once the channel to send on is open; rejects when the session goes first
  // (abortAll) or `signal` aborts.
  channelOpen(signal) {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (isOpen(this.channel())) finish(null);
      };
      const fail = (err) => finish(err);
      const onAbort = () => finish(new TransferCancelled(TEXT.transferCancelled, 'local'));
      const finish = (err) => {
        this.openWaits.delete(check);
        this.bufferWaits.delete(fail);
        signal?.removeEventListener('abort', onAbort);
        if (err) reject(err);
        else resolve();
      };
      this.openWaits.add(check);
      this.bufferWaits.add(fail);
      signal?.addEventListener('abort', onAbort);
      if (signal?.aborted) onAbort();
      else check();
    });
  }

  // A channel of the session opened: senders waiting for one look again.
  channelOpened() {
    for (const check of [...this.openWaits]) check();
  }

  // Sent once on every newly opened reliable channel.
  greet(channel) {
    if (!isOpen(channel)) return;
    channel.send(JSON.stringify(this.receiveWindow ? { ...HELLO, windowBytes: this.receiveWindow } : HELLO));
  }

  // options.signal: an AbortSignal that cancels the transfer (the partner is told).
  async send(channel, file, onProgress, { signal } = {}) {
    if (!isOpen(channel)) throw new Error(TEXT.fileChannelClosed);

    const binary = this.partnerBinary;
    // Binary chunks shrink on a slow link; Base64 chunks keep the size earlier peers expect.
    const maxChunkBytes = binary ? binaryChunkBytes(this.maxMessageSize(), this.chunkBytes) : LEGACY_CHUNK_BYTES;
    const fileId = newFileId();
    const size = file.size;
    const out = { cancelled: null, acked: 0, complete: false, wake: null };
    this.outgoing.set(fileId, out);
    const onAbort = () => this._stopOutgoing(fileId, new TransferCancelled(TEXT.transferCancelled, 'local'));
    if (signal?.aborted) onAbort();
    signal?.addEventListener('abort', onAbort);
    const pacer = this._pacer(channel, maxChunkBytes);
    out.pacer = pacer;

    try {
      const start = {
        type: 'file_start',
        fileId,
        name: file.name,
        size,
        mimeType: file.type || 'application/octet-stream',
        // Binary chunks vary in size; the receiver goes by the bytes, this is the most there are.
        totalChunks: Math.ceil(size / maxChunkBytes),
      };
      if (binary) start.binary = true;
      await this._roomToSend(channel, out, -1, pacer);
      pacer.send(JSON.stringify(start));

      const meter = createRateMeter();
      const reader = createBlockReader(file, { blockBytes: this.readBytes });
      let offset = 0;
      let chunkIndex = 0;
      for (let block = await reader.next(); block; block = await reader.next()) {
        for (let at = 0; at < block.length; ) {
          // Waits only when there is no room: most chunks go out without a turn of the event loop.
          const sentBytes = binary ? offset : -1;
          const { chunkBytes } = this._roomNow(channel, out, sentBytes, pacer) ?? (await this._roomToSend(channel, out, sentBytes, pacer));
          const bytes = block.subarray(at, Math.min(at + (binary ? chunkBytes : maxChunkBytes), block.length));
          if (binary) {
            pacer.send(frameChunk(fileId, bytes));
          } else {
            pacer.send(
              JSON.stringify({ type: 'file_chunk', fileId, chunkIndex, chunkSize: bytes.length, chunk: bytesToBase64(bytes) }),
            );
          }
          at += bytes.length;
          offset += bytes.length;
          chunkIndex += 1;
          if (typeof onProgress === 'function') {
            onProgress({ fileId, offset, total: size, progress: percent(offset, size), ...meter.update(offset, size) });
          }
        }
      }

      await this._roomToSend(channel, out, -1, pacer);
      pacer.send(JSON.stringify({ type: 'file_end', fileId }));
      // A partner that acknowledges says when the file is complete on its side; a failure to
      // save it there then fails this send too.
      if (binary) await this._receipt(channel, out);
    } catch (err) {
      // The partner removes its part file; it knows already when it ended the transfer itself.
      if (err instanceof TransferCancelled) {
        if (err.by === 'local') this._notifyPartner({ type: 'file_cancel', fileId });
      } else if (!out.fromPartner) {
        this._notifyPartner({ type: 'file_cancel', fileId, reason: err?.message ?? String(err) });
      }
      throw err;
    } finally {
      signal?.removeEventListener('abort', onAbort);
      this.outgoing.delete(fileId);
    }
  }

  // Cancels a file being received; the partner is told.
  cancelIncoming(fileId) {
    const file = this.incoming.get(fileId);
    if (!file) return false;
    file.fail(TEXT.transferCancelled, { tellPartner: true, cancelled: true });
    return true;
  }

  // One parsed JSON message of a file type (or the hello) from the partner. Throws on a
  // message it cannot use; the transfer it belongs to has failed by then.
  receive(msg) {
    switch (msg.type) {
      case 'hello':
        this.partnerBinary = msg.binaryFileChunks === true;
        // Never below what a receiver confirms at a time, or the transfer would stall.
        this.partnerWindow = Number.isFinite(msg.windowBytes) ? Math.max(START_WINDOW_BYTES, msg.windowBytes) : Infinity;
        break;
      case 'file_start': {
        this.incoming.get(msg.fileId)?.fail(TEXT.transferCancelled, { cancelled: true });
        if (!this.startGate.take()) {
          this._refuseStart(msg.fileId, TEXT.tooManyFileStarts);
          break;
        }
        if (this.incoming.size >= MAX_INCOMING_FILES) {
          this._refuseStart(msg.fileId, TEXT.tooManyFiles(MAX_INCOMING_FILES));
          break;
        }
        const start = { ...msg, name: removeInvisibleFormatting(msg.name) };
        const refusal = this.refuse(start);
        if (refusal) {
          this._refuseStart(msg.fileId, refusal, { flood: false });
          this.events.onRefused?.({ fileId: start.fileId, name: start.name, size: start.size }, refusal);
          break;
        }
        const reservedBytes = [...this.incoming.values()].reduce((sum, f) => sum + (Number(f.size) || 0), 0);
        const file = new IncomingFile(start, this._receiverHost());
        this.incoming.set(msg.fileId, file);
        this.events.onStart(file.info());
        file.admit(Promise.resolve().then(() => this.admit({ ...file.info(), mimeType: file.mimeType, reservedBytes })));
        break;
      }
      case 'file_chunk': {
        const file = this.incoming.get(msg.fileId);
        if (!file) break;
        let bytes;
        try {
          bytes = base64ToBytes(msg.chunk);
        } catch (err) {
          file.fail(TEXT.badChunk, { tellPartner: true });
          throw err;
        }
        file.accept(bytes);
        break;
      }
      case 'file_end':
        this.incoming.get(msg.fileId)?.end();
        break;
      case 'file_cancel': {
        // With a reason the partner failed; without one its user cancelled.
        const failed = typeof msg.reason === 'string' && msg.reason !== '';
        const incoming = this.incoming.get(msg.fileId);
        if (failed) incoming?.fail(TEXT.senderFailed + msg.reason, { byPartner: true });
        else incoming?.fail(TEXT.cancelledByPartner, { cancelled: true, byPartner: true });
        const out = this.outgoing.get(msg.fileId);
        if (out) out.fromPartner = true;
        this._stopOutgoing(
          msg.fileId,
          failed ? new Error(TEXT.receiverFailed + msg.reason) : new TransferCancelled(TEXT.cancelledByPartner, 'partner'),
        );
        break;
      }
      case 'file_ack': {
        const out = this.outgoing.get(msg.fileId);
        if (!out) break;
        if (Number.isFinite(msg.bytes) && msg.bytes > out.acked) {
          out.pacer?.confirmed(msg.bytes - out.acked);
          out.acked = msg.bytes;
        }
        if (msg.complete === true) out.complete = true;
        out.wake?.();
        break;
      }
      default:
        break;
    }
  }

  // One binary message: a chunk of a file sent in the binary format.
  receiveBinary(data) {
    const chunk = unframeChunk(data);
    if (!chunk) throw new Error('binary message without a transfer header');
    this.incoming.get(chunk.fileId)?.accept(chunk.bytes);
  }

  // The channel or the session is gone: every transfer fails, visibly, and nothing waits on.
  abortAll() {
    for (const [fileId] of this.outgoing) this._stopOutgoing(fileId, new Error(TEXT.channelClosedDuringFile));
    if (this.bufferWaits.size > 0) {
      const waits = [...this.bufferWaits];
      this.bufferWaits.clear();
      for (const fail of waits) fail(new Error(TEXT.channelClosedDuringFile));
    }
    for (const file of [...this.incoming.values()]) file.fail(TEXT.channelClosedDuringFile);
    this.incoming.clear();
    this.startGate = createRateGate(FILE_START_RATE);
    this.partnerBinary = false;
    this.partnerWindow = Infinity;
  }

  // No card and no toast for these: a flood of them must cost next to nothing.
  _refuseStart(fileId, reason, { flood = true } = {}) {
    if (this.refusalGate.take()) this._notifyPartner({ type: 'file_cancel', fileId, reason });
    if (flood) this.events.onFlood?.(1);
  }

  _receiverHost() {
    return {
      holdLimit: (this.receiveWindow ?? ACK_WINDOW) + BINARY_CHUNK_BYTES,
      events: this.events,
      createSink: this.createSink,
      now: () => this.now(),
      notifyPartner: (msg) => this._notifyPartner(msg),
      forget: (file) => {
        if (this.incoming.get(file.fileId) === file) this.incoming.delete(file.fileId);
      },
    };
  }

  _notifyPartner(msg) {
    const channel = this.channel();
    if (!isOpen(channel)) return;
    try {
      channel.send(JSON.stringify(msg));
    } catch (err) {
      console.warn('[WebRTC] Error telling the partner about a transfer:', err);
    }
  }

  _stopOutgoing(fileId, reason) {
    const out = this.outgoing.get(fileId);
    if (!out || out.cancelled) return;
    out.cancelled = reason;
    out.wake?.();
  }

  // The channel's pacing: send() hands it a message and counts the bytes, confirmed() counts what
  // the partner confirmed; marks() gives the chunk size and queue marks for the rates seen so far.
  _pacer(channel, maxChunkBytes) {
    const ackWindow = Math.min(this.ackWindow, this.partnerWindow);
    let state = this.pacing.get(channel);
    if (!state) {
      state = {
        sentBytes: 0,
        meter: createDrainMeter(() => this.now()),
        confirmedBytes: 0,
        delivery: createDeliveryMeter(() => this.now()),
      };
      this.pacing.set(channel, state);
    }
    state.meter.restart();
    return {
      send(message) {
        channel.send(message);
        // A non-ASCII file name miscounts once by a few bytes; the rate goes by differences.
        state.sentBytes += typeof message === 'string' ? message.length : message.byteLength;
      },
      confirmed(bytes) {
        state.confirmedBytes += bytes;
        state.delivery.note(state.confirmedBytes);
      },
      marks() {
        state.meter.note(state.sentBytes, channel.bufferedAmount);
        const rates = { ...state.meter.rate(), delivered: state.delivery.rate() };
        return pace(rates, { maxChunkBytes, highWater: HIGH_WATER, maxWindowBytes: ackWindow });
      },
    };
  }

  // Waits until the channel has room and, for binary transfers (sentBytes >= 0), the partner has
  // written enough of what was sent. Returns the pacing marks to send with.
  async _roomToSend(channel, out, sentBytes, pacer) {
    for (;;) {
      const marks = this._roomNow(channel, out, sentBytes, pacer);
      if (marks) return marks;
      await this._pause(channel, out);
    }
  }

  // The pacing marks, or null while the buffer or the window is full; throws once the transfer
  // cannot go on.
  _roomNow(channel, out, sentBytes, pacer) {
    if (out.cancelled) throw out.cancelled;
    if (channel.readyState !== 'open') throw new Error(TEXT.channelClosedDuringFile);
    const marks = pacer.marks();
    const bufferFull = channel.bufferedAmount > marks.queueBytes;
    const windowFull = sentBytes >= 0 && sentBytes - out.acked >= marks.windowBytes;
    if (!bufferFull && !windowFull) return marks;
    // Concurrent transfers share the channel and agree on its marks.
    channel.bufferedAmountLowThreshold = marks.lowBytes;
    return null;
  }

  async _receipt(channel, out) {
    while (!out.complete) {
      if (out.cancelled) throw out.cancelled;
      await this._pause(channel, out);
    }
  }

  // Resolves on "bufferedamountlow" or news from the partner; rejects if the channel closes,
  // fails or the session is torn down first, so a sender never waits forever.
  _pause(channel, out) {
    return new Promise((resolve, reject) => {
      const cleanup = () => {
        channel.removeEventListener('bufferedamountlow', go);
        channel.removeEventListener('close', onClose);
        channel.removeEventListener('error', onError);
        this.bufferWaits.delete(fail);
        if (out.wake === go) out.wake = null;
      };
      const fail = (err) => {
        cleanup();
        reject(err);
      };
      const go = () => {
        cleanup();
        resolve();
      };
      const onClose = () => fail(new Error(TEXT.channelClosedDuringFile));
      const onError = (event) => fail(event?.error ?? new Error(TEXT.channelClosedDuringFile));
      channel.addEventListener('bufferedamountlow', go);
      channel.addEventListener('close', onClose);
      channel.addEventListener('error', onError);
      this.bufferWaits.add(fail);
      out.wake = go;
      if (channel.readyState !== 'open') fail(new Error(TEXT.channelClosedDuringFile));
    });
  }
}
