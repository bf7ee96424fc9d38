// Where a received file goes while it arrives. A sink takes the bytes in order through write(),
// then either finish() (returns where the file is) or abort() (nothing is left behind).
import { bytesToBase64 } from './file-wire.js';
import { createDiskSink, diskSinkOffered, openPageFolder } from './file-disk-sink.js';

// Received bytes go to the browser's blob store in parts of this size, which it may keep on disk.
const BLOB_PART_BYTES = 4 * 1024 * 1024;
// The desktop app's bridge carries text, so bytes cross it as Base64 in batches of this size:
// small enough that the texts made for a batch die young in the page's heap, where a collection
// is cheap and frequent, instead of piling up as large objects until a full one.
export const NATIVE_BATCH_BYTES = 64 * 1024;
// Bytes handed to the bridge and not yet confirmed; the bridge keeps the order of the calls.
export const NATIVE_INFLIGHT_BYTES = 1024 * 1024;
// What the desktop app lets a partner send ahead of its confirmations: every byte in flight is a
// buffer in the page until the bridge takes it, and a few MiB keep the bridge busy.
export const NATIVE_RECEIVE_WINDOW = 4 * 1024 * 1024;

// Browsers: the origin-private file system where it can be used, else Blob parts.
export async function createBrowserSink(info) {
  let folder = null;
  if (diskSinkOffered()) {
    try {
      folder = await openPageFolder();
    } catch (err) {
      // Private windows of some browsers refuse it; the file is still received, in memory.
      console.warn('[WebRTC] The private file system cannot be opened; receiving into memory:', err);
    }
  }
  return folder ? createDiskSink(folder, info) : createBlobSink(info);
}

// Binary Blob parts, joined at the end into one Blob offered as a download link.
export function createBlobSink({ mimeType }) {
  let pending = [];
  let pendingBytes = 0;
  let parts = [];
  const seal = () => {
    if (pending.length > 0) parts.push(new Blob(pending));
    pending = [];
    pendingBytes = 0;
  };
  return {
    async write(bytes) {
      pending.push(bytes);
      pendingBytes += bytes.length;
      if (pendingBytes >= BLOB_PART_BYTES) seal();
    },
    async finish() {
      seal();
      const blob = new Blob(parts, { type: mimeType || 'application/octet-stream' });
      parts = [];
      return { downloadUrl: URL.createObjectURL(blob) };
    },
    async abort() {
      pending = [];
      parts = [];
    },
  };
}

// The desktop app: a ".part" file in the download folder, renamed by the app when complete.
// `invoke` is the bridge's command call. A write waits only while the bridge is more than
// `inflightLimit` bytes behind; the first failed batch fails the next write or the finish.
export async function createNativeSink(
  invoke,
  { name, size },
  { batchLimit = NATIVE_BATCH_BYTES, inflightLimit = NATIVE_INFLIGHT_BYTES } = {},
) {
  const { id } = await invoke('download_begin', { name, size });
  // One buffer for every batch: it is free again once encoded, so a large transfer leaves no
  // batch-sized garbage behind.
  const batch = new Uint8Array(batchLimit);
  let batchBytes = 0;
  // Batches on their way, oldest first: { bytes, done } where done never rejects.
  const inflight = [];
  let inflightBytes = 0;
  let failure = null;

  async function settleOldest() {
    const oldest = inflight.shift();
    inflightBytes -= oldest.bytes;
    await oldest.done;
  }

  async function flush() {
    if (failure) throw failure;
    if (batchBytes === 0) return;
    const data = bytesToBase64(batch.subarray(0, batchBytes));
    const done = invoke('download_append', { id, data }).then(
      () => {},
      (err) => {
        failure ??= err;
      },
    );
    inflight.push({ bytes: batchBytes, done });
    inflightBytes += batchBytes;
    batchBytes = 0;
    while (inflightBytes > inflightLimit) await settleOldest();
    if (failure) throw failure;
  }

  async function drain() {
    while (inflight.length > 0) await settleOldest();
  }

  return {
    async write(bytes) {
      for (let at = 0; at < bytes.length; ) {
        const take = Math.min(bytes.length - at, batchLimit - batchBytes);
        batch.set(bytes.subarray(at, at + take), batchBytes);
        batchBytes += take;
        at += take;
        if (batchBytes === batchLimit) await flush();
      }
    },
    async finish() {
      await flush();
      await drain();
      if (failure) throw failure;
      const saved = await invoke('download_finish', { id });
      return { savedPath: saved.path, savedName: saved.name };
    },
    async abort() {
      batchBytes = 0;
      await drain();
      await invoke('download_abort', { id }).catch((err) => console.warn('[WebRTC] Error removing a part file:', err));
    },
  };
}
