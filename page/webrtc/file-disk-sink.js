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
// the partner's name is only what the download link suggests.
export async function createDiskSink(folder, { mimeType }) {
  const entry = `${Date.now().toString(36)}-${crypto.randomUUID()}`;
  const handle = await folder.getFileHandle(entry, { create: true });
  let writable;
  try {
    writable = await handle.createWritable();
  } catch (err) {
    await folder.removeEntry(entry).catch(() => {});
    throw err;
  }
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
    inflight.catch(() => {}); // awaited by the next flush, finish or abort
    await previous;
  }

  return {
    async write(bytes) {
      pending.push(bytes);
      pendingBytes += bytes.length;
      if (pendingBytes >= WRITE_BYTES) await flush();
    },
    async finish() {
      await flush();
      await inflight;
      await writable.close();
      const file = await handle.getFile();
      // A slice keeps the file on disk and carries the announced media type.
      const blob = file.slice(0, file.size, mimeType || 'application/octet-stream');
      return { downloadUrl: URL.createObjectURL(blob) };
    },
    async abort() {
      pending = [];
      pendingBytes = 0;
      await inflight.catch(() => {});
      await writable.abort().catch(() => {}); // already closed or failed: nothing to discard
      await folder.removeEntry(entry);
    },
  };
}
