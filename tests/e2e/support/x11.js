// Reads windows and their properties back from an X server with xwininfo and xprop (x11-utils), and
// plays the window manager's part where a test needs one.
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { artifactsSubdir } from './paths.js';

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

// Marks a window minimised or restored through WM_STATE, as a window manager would; test X servers
// run none. The helper is compiled on first use.
let wmStateTool;
export async function setWindowState(display, windowId, state) {
  if (!wmStateTool) {
    const out = path.join(artifactsSubdir(), 'wm_state');
    await run('cc', ['-O2', '-o', out, path.join(import.meta.dirname, 'wm_state.c'), '-lX11']);
    wmStateTool = out;
  }
  await run(wmStateTool, [windowId, state], { env: { ...process.env, DISPLAY: display } });
}
