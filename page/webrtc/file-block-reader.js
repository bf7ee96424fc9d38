// Reads a file in order, a block at a time, with further reads already on their way: reading
// back from the browser's blob store is slow enough that a channel fed one block at a time waits.
import { TEXT } from './texts.js';

export const READ_BLOCK_BYTES = 4 * 1024 * 1024;
export const READS_AHEAD = 2;

export function createBlockReader(file, { blockBytes = READ_BLOCK_BYTES, ahead = READS_AHEAD } = {}) {
  const size = file.size;
  const queue = [];
  let nextStart = 0;

  const fill = () => {
    while (queue.length < ahead && nextStart < size) {
      const start = nextStart;
      const end = Math.min(start + blockBytes, size);
      const reading = file.slice(start, end).arrayBuffer();
      reading.catch(() => {}); // a send that stops early never awaits it
      queue.push({ start, length: end - start, reading });
      nextStart = end;
    }
  };
  fill();

  return {
    // The next block as bytes, or null after the last one.
    async next() {
      const block = queue.shift();
      if (!block) return null;
      fill();
      const bytes = new Uint8Array(await block.reading);
      // A file that changed while being sent would otherwise go out with a gap or a seam.
      if (bytes.length !== block.length) throw new Error(TEXT.fileUnreadable(block.start + Math.min(bytes.length, block.length)));
      return bytes;
    },
  };
}
