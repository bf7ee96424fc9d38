// Browsers that offer the origin-private file system: a received file is written there as it
// arrives, so a file larger than memory can arrive, and the finished file is offered from disk.
// A save picker is no use here: it needs a click, and a file from the partner comes without one.
//
// Each page writes into a folder of its own and holds a lock named after it while it lives; a
// folder whose lock is free belongs to a page that was closed and is removed by the next one.

const ROOT_FOLDER = 'received-files';
const LOCK_PREFIX = 'skarvo-received-files/';
// Bytes collected before one write to the file; fewer, larger writes keep the disk fast.
const WRITE_BYTES = 4 * 1024 * 1024;

export function diskSinkOffered(nav = globalThis.navigator) {
  return Boolean(
    typeof nav?.storage?.getDirectory === 'function' &&
      typeof nav?.locks?.request === 'function' &&
      typeof globalThis.FileSystemFileHandle === 'function' &&
      typeof globalThis.FileSystemFileHandle.prototype.createWritable === 'function',
  );
}

let pageFolder = null;

// This page's folder, made on first use; leftovers of closed pages go at the same time.
export function openPageFolder(nav = globalThis.navigator) {
  if (!pageFolder) {
    pageFolder = makePageFolder(nav);
    pageFolder.catch(() => {
      pageFolder = null; // the next file tries again
    });
  }
  return pageFolder;
}

async function makePageFolder(nav) {
  const root = await nav.storage.getDirectory();
  const all = await root.getDirectoryHandle(ROOT_FOLDER, { create: true });
  const name = crypto.randomUUID();
  // The lock is taken before the folder exists, so no other page can take the folder for a leftover.
  await new Promise((resolve, reject) => {
    nav.locks
      .request(LOCK_PREFIX + name, () => {
        resolve();
        return new Promise(() => {}); // held until the page goes
      })
      .catch(reject);
  });
  await removeLeftovers(all, nav);
  return all.getDirectoryHandle(name, { create: true });
}

async function removeLeftovers(all, nav) {
  const { held = [] } = await nav.locks.query();
  const live = new Set(held.map((lock) => lock.name));
  for await (const name of all.keys()) {
    if (live.has(LOCK_PREFIX + name)) continue;
    await all.removeEntry(name, { recursive: true }).catch((err) => console.warn('[WebRTC] Error removing old received files:', err));
  }
}

// A sink writing into `folder` (a FileSystemDirectoryHandle). The entry gets a name of its own;
// the partner's name is only what the download link suggests. startWorker() gives the worker
// that writes through a synchronous access handle, or null where there are no workers.
export async function createDiskSink(folder, { mimeType }, { startWorker = startDiskWorker } = {}) {
  const entry = `${Date.now().toString(36)}-${crypto.randomUUID()}`;
  const handle = await folder.getFileHandle(entry, { create: true });
  let writer;
  try {
    writer = (await openWorkerWriter(handle, startWorker)) ?? (await openStreamWriter(handle));
  } catch (err) {
    await folder.removeEntry(entry).catch(() => {});
    throw err;
  }
  return {
    write: (bytes) => writer.write(bytes),
    async finish() {
      await writer.close();
      const file = await handle.getFile();
      // A slice keeps the file on disk and carries the announced media type.
      const blob = file.slice(0, file.size, mimeType || 'application/octet-stream');
      return { downloadUrl: URL.createObjectURL(blob) };
    },
    async abort() {
      await writer.abort();
      await folder.removeEntry(entry);
    },
  };
}

export function startDiskWorker() {
  if (typeof Worker !== 'function') return null;
  try {
    return new Worker(new URL('./file-disk-worker.js', import.meta.url), { type: 'module' });
  } catch (err) {
    // Browsers without module workers refuse it here.
    console.info('[WebRTC] Writing received files without a worker:', err?.message ?? String(err));
    return null;
  }
}

// Requests to the worker of file-disk-worker.js, answered in order. Once the worker is stopped
// or has died, every request fails instead of waiting for an answer that never comes.
function workerClient(worker) {
  const waiting = [];
  let gone = null;
  const end = (err) => {
    gone ??= err;
    for (const w of waiting.splice(0)) w.reject(gone);
  };
  worker.onmessage = (event) => {
    const answer = event.data;
    const w = waiting.shift();
    if (answer.type === 'done') w?.resolve();
    else w?.reject(Object.assign(new Error(answer.message), { name: answer.name }));
  };
  worker.onerror = (event) => {
    event.preventDefault?.();
    end(new Error(event.message || 'the file writer stopped'));
  };
  return {
    request(msg, transfer = []) {
      if (gone) return Promise.reject(gone);
      return new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        worker.postMessage(msg, transfer);
      });
    },
    stop() {
      worker.terminate();
      end(new Error('the file writer was stopped'));
    },
  };
}

// Bytes handed to the worker in one message (the buffer moves, it is not copied), and the most
// handed over and not yet written: the receiver confirms bytes once they are handed over.
export const WORKER_BATCH_BYTES = 1024 * 1024;
export const WORKER_INFLIGHT_BYTES = 4 * 1024 * 1024;

// Writes through a worker, or null where the browser offers no synchronous access handle: the
// stream writer below then does the same job, and any reason the file cannot be written at all
// shows there.
async function openWorkerWriter(handle, startWorker) {
  const worker = startWorker();
  if (!worker) return null;
  const client = workerClient(worker);
  try {
    await client.request({ type: 'open', handle });
  } catch (err) {
    client.stop();
    console.info('[WebRTC] Writing received files without a worker:', err?.message ?? String(err));
    return null;
  }
  let batch = null;
  let batchBytes = 0;
  // Batches handed over and not yet written, oldest first (the worker answers in order): { done }
  // where done never rejects.
  const inflight = [];
  let inflightBytes = 0;
  let failure = null;

  async function send() {
    if (failure) throw failure;
    if (batchBytes === 0) return;
    const bytes = batch.subarray(0, batchBytes);
    const length = batchBytes;
    const done = client
      .request({ type: 'write', bytes }, [batch.buffer])
      .catch((err) => {
        failure ??= err;
      })
      .then(() => {
        inflight.shift();
        inflightBytes -= length;
      });
    inflight.push({ done });
    inflightBytes += length;
    batch = null;
    batchBytes = 0;
    while (inflightBytes > WORKER_INFLIGHT_BYTES) await inflight[0].done;
    if (failure) throw failure;
  }

  const settled = () => Promise.all(inflight.map((b) => b.done));

  return {
    async write(bytes) {
      for (let at = 0; at < bytes.length; ) {
        batch ??= new Uint8Array(WORKER_BATCH_BYTES);
        const take = Math.min(bytes.length - at, batch.length - batchBytes);
        batch.set(bytes.subarray(at, at + take), batchBytes);
        batchBytes += take;
        at += take;
        if (batchBytes === batch.length) await send();
      }
    },
    async close() {
      await send();
      await settled();
      if (failure) throw failure;
      await client.request({ type: 'close' });
      client.stop();
    },
    // The worker closes the file first: it stays locked while open and could not be removed.
    async abort() {
      batch = null;
      batchBytes = 0;
      await settled();
      await client.request({ type: 'abort' }).catch(() => {}); // already closed or stopped
      client.stop();
    },
  };
}

// Writes through a writable stream, in batches collected while the write before is on its way.
async function openStreamWriter(handle) {
  const writable = await handle.createWritable();
  let pending = [];
  let pendingBytes = 0;
  // The write on its way. The next bytes are collected meanwhile and wait only for it, so the
  // receiver keeps taking chunks (and confirming them) while the disk works.
  let inflight = Promise.resolve();

  async function flush() {
    if (pendingBytes === 0) return;
    const data = pending.length === 1 ? pending[0] : new Blob(pending);
    pending = [];
    pendingBytes = 0;
    const previous = inflight;
    inflight = previous.then(() => writable.write(data));
    inflight.catch(() => {}); // awaited by the next flush, close or abort
    await previous;
  }

  return {
    async write(bytes) {
      pending.push(bytes);
      pendingBytes += bytes.length;
      if (pendingBytes >= WRITE_BYTES) await flush();
    },
    async close() {
      await flush();
      await inflight;
      await writable.close();
    },
    async abort() {
      pending = [];
      pendingBytes = 0;
      await inflight.catch(() => {});
      await writable.abort().catch(() => {}); // already closed or failed: nothing to discard
    },
  };
}
