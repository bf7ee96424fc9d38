// Reads windows and their properties back from an X server with xwininfo and xprop (x11-utils).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

// Every window in the tree whose name is exactly `title`, as {id, width, height, x, y} with the
// absolute position.
export async function findWindowsByTitle(display, title) {
  const { stdout } = await run('xwininfo', ['-display', display, '-root', '-tree']);
  const windows = [];
  const line = /^\s*(0x[0-9a-f]+) "((?:[^"\\]|\\.)*)":.*?\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+([+-]-?\d+)([+-]-?\d+)\s*$/;
  for (const text of stdout.split('\n')) {
    const m = line.exec(text);
    if (m && m[2] === title) {
      windows.push({ id: m[1], width: Number(m[3]), height: Number(m[4]), x: Number(m[5]), y: Number(m[6]) });
    }
  }
  return windows;
}

// One property of a window as xprop prints it (the text after "NAME" and its type).
export async function windowProperty(display, windowId, name) {
  const { stdout } = await run('xprop', ['-display', display, '-id', windowId, name]);
  return stdout;
}
