// Files over the reliable channel: JSON messages with Base64 chunks, paced by the channel's
// buffer on the sending side and gathered into a Blob on the receiving side.
import { TEXT } from './texts.js';
import { isOpen } from './peer-session.js';

const CHUNK_BYTES = 16384;
const MAX_BUFFERED_BYTES = 262144;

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

export class FileTransfer {
  // events: onStart(info), onProgress(info), onComplete(info) for received files.
  constructor(events) {
    this.events = events;
    this.incoming = new Map();
    // Senders waiting for their channel to drain; released by abortAll.
    this.bufferWaits = new Set();
  }

  async send(channel, file, onProgress) {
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

  // One parsed file_* message from the partner. Throws on a chunk that cannot be decoded.
  receive(msg) {
    switch (msg.type) {
      case 'file_start':
        this.incoming.set(msg.fileId, {
          name: msg.name,
          size: msg.size,
          mimeType: msg.mimeType,
          receivedChunks: [],
          receivedBytes: 0,
        });
        this.events.onStart({ fileId: msg.fileId, name: msg.name, size: msg.size, direction: 'download' });
        break;
      case 'file_chunk': {
        const record = this.incoming.get(msg.fileId);
        if (!record) break;
        record.receivedChunks.push(msg.chunk);
        record.receivedBytes += msg.chunkSize;
        this.events.onProgress({
          fileId: msg.fileId,
          receivedBytes: record.receivedBytes,
          totalBytes: record.size,
          progress: percent(record.receivedBytes, record.size),
          direction: 'download',
        });
        break;
      }
      case 'file_end': {
        const record = this.incoming.get(msg.fileId);
        if (!record) break;
        const parts = record.receivedChunks.map(base64ToBytes);
        const blob = new Blob(parts, { type: record.mimeType || 'application/octet-stream' });
        const downloadUrl = URL.createObjectURL(blob);
        this.incoming.delete(msg.fileId);
        this.events.onComplete({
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
  }

  // The session is gone: waiting senders fail, half-received files are dropped.
  abortAll() {
    if (this.bufferWaits.size > 0) {
      const waits = [...this.bufferWaits];
      this.bufferWaits.clear();
      for (const fail of waits) fail(new Error(TEXT.channelClosedDuringFile));
    }
    this.incoming.clear();
  }

  // Resolves on "bufferedamountlow"; rejects if the channel closes, fails or
  // the session is torn down first, so a sender never waits forever.
  _waitForBufferDrain(channel) {
    return new Promise((resolve, reject) => {
      const cleanup = () => {
        channel.removeEventListener('bufferedamountlow', onLow);
        channel.removeEventListener('close', onClose);
        channel.removeEventListener('error', onError);
        this.bufferWaits.delete(fail);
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
      this.bufferWaits.add(fail);
      if (channel.readyState !== 'open') fail(new Error(TEXT.channelClosedDuringFile));
    });
  }
}
