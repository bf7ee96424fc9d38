// How files travel on the reliable channel. Every transfer is file_start, its chunks, file_end.
// Chunks are JSON with Base64 text (the format every peer speaks), or, between peers that both
// sent the hello below, binary messages: an 8-byte header holding the transfer ID, then bytes.

export const LEGACY_CHUNK_BYTES = 16384;
// 16, 64 and 256 KiB chunks ran alike in bench/transport; 64 KiB needs a quarter of the messages
// of 16 KiB and stays far below the maxMessageSize that browsers announce (256 KiB in Chromium).
export const BINARY_CHUNK_BYTES = 65536;
export const HEADER_BYTES = 8;

export const HELLO = { type: 'hello', binaryFileChunks: true };

export function newFileId() {
  return Math.random().toString(36).substring(2, 9);
}

// The chunk payload for this connection: as large as the measured best, never above what the
// partner accepts in one message.
export function binaryChunkBytes(maxMessageSize, preferred = BINARY_CHUNK_BYTES) {
  if (!(maxMessageSize > HEADER_BYTES)) return preferred;
  return Math.min(preferred, maxMessageSize - HEADER_BYTES);
}

export function frameChunk(fileId, bytes) {
  const message = new Uint8Array(HEADER_BYTES + bytes.length);
  for (let i = 0; i < HEADER_BYTES; i++) message[i] = i < fileId.length ? fileId.charCodeAt(i) : 0x20;
  message.set(bytes, HEADER_BYTES);
  return message;
}

// null when the message is too short to hold a header.
export function unframeChunk(data) {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
  if (bytes.length < HEADER_BYTES) return null;
  let fileId = '';
  for (let i = 0; i < HEADER_BYTES && bytes[i] !== 0x20; i++) fileId += String.fromCharCode(bytes[i]);
  return { fileId, bytes: bytes.subarray(HEADER_BYTES) };
}

export function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export function base64ToBytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function percent(done, total) {
  if (!(total > 0)) return 100;
  return Math.min(100, Math.round((done / total) * 100));
}
