// Whether a file the partner announces may land here: a host takes files only when the session
// grants them, nobody takes more than a share of the free space, and the user accepts each file
// with a click unless a setting takes them all.
import { REFUSALS } from './session-rights.js';
import { formatBytes } from './format.js';

// A received file, with the others still arriving, may take at most this share of the free space.
export const MAX_SHARE_OF_FREE_SPACE = 0.5;

// A host turns a file down unseen when the session does not grant files.
export function fileRefusal({ hosting, hostRights }) {
  return hosting && hostRights?.files !== true ? REFUSALS.files : null;
}

// verdict: "refuse" (with the reason told to the partner), "ask" the user, or "accept".
// freeBytes: what this side may still store, or null when it cannot tell.
export function fileVerdict({ size, reservedBytes = 0 }, { hosting, hostRights, autoAccept, freeBytes }) {
  const refusal = fileRefusal({ hosting, hostRights });
  if (refusal) return { verdict: 'refuse', reason: refusal };
  if (Number.isFinite(freeBytes) && (Number(size) || 0) + reservedBytes > freeBytes * MAX_SHARE_OF_FREE_SPACE) {
    return { verdict: 'refuse', reason: `Ikke nok ledig plass hos mottakeren (${formatBytes(Math.max(0, freeBytes))} ledig).` };
  }
  return { verdict: autoAccept ? 'accept' : 'ask' };
}
