// Writes one received file into the private file system from a dedicated worker: only there does
// the browser offer a synchronous access handle, which writes straight into the file instead of
// copying every batch through its blob store first. The page posts requests and gets one answer
// per request, in order (file-disk-sink.js).
//
//   { type: 'open', handle }   -> { type: 'done' }   handle: the entry's FileSystemFileHandle
//   { type: 'write', bytes }   -> { type: 'done' }   appended at the end of what was written
//   { type: 'close' }          -> { type: 'done' }   flushed and closed: the file is complete
//   { type: 'abort' }          -> { type: 'done' }   closed without a flush; the page removes it
// A request that fails answers { type: 'failed', name, message } instead.

export function createWriterHandler(post) {
  let access = null;
  let at = 0;
  // A write that failed leaves a gap: no later write may land behind it.
  let broken = null;
  // Requests arrive while the handle is still being opened; each waits for the one before it.
  let queue = Promise.resolve();

  async function handle(msg) {
    switch (msg.type) {
      case 'open':
        access = await msg.handle.createSyncAccessHandle();
        at = 0;
        return;
      case 'write': {
        if (!access) throw new Error('the file is not open');
        if (broken) throw broken;
        const bytes = msg.bytes;
        try {
          for (let done = 0; done < bytes.length; ) {
            const wrote = access.write(done === 0 ? bytes : bytes.subarray(done), { at: at + done });
            if (!(wrote > 0)) throw new Error(`the disk took no bytes at ${at + done}`);
            done += wrote;
          }
        } catch (err) {
          broken = err;
          throw err;
        }
        at += bytes.length;
        return;
      }
      case 'close':
        if (!access) throw new Error('the file is not open');
        access.flush();
        access.close();
        access = null;
        return;
      case 'abort':
        access?.close();
        access = null;
        return;
      default:
        throw new Error(`unknown request ${msg.type}`);
    }
  }

  return (msg) => {
    queue = queue.then(
      () => handle(msg).then(
        () => post({ type: 'done' }),
        (err) => post({ type: 'failed', name: err?.name ?? 'Error', message: err?.message ?? String(err) }),
      ),
    );
  };
}

if (typeof WorkerGlobalScope !== 'undefined' && globalThis instanceof WorkerGlobalScope) {
  const handler = createWriterHandler((answer) => globalThis.postMessage(answer));
  globalThis.onmessage = (event) => handler(event.data);
}
