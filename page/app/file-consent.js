// Asking whether a file the partner announces may land here (the rule is in file-verdict.js).
import { state } from './state.js';
import { isDesktopApp } from './environment.js';
import { fileRefusal, fileVerdict } from './file-verdict.js';

export const FILE_DECLINED = 'Mottakeren avslo filen.';

// Browsers report the quota left to the page. The desktop app's download folder is checked by
// the app itself when the file is opened.
export async function freeStorageBytes(nav = globalThis.navigator) {
  if (isDesktopApp || typeof nav?.storage?.estimate !== 'function') return null;
  try {
    const { quota, usage } = await nav.storage.estimate();
    return Number.isFinite(quota) ? quota - (usage ?? 0) : null;
  } catch (err) {
    console.warn('[Skarvo] The free storage could not be read:', err);
    return null;
  }
}

// The transport's admitFile: resolves to { accepted, reason }. `ask(info)` shows the choice to
// the user and resolves to true or false.
export async function admitIncomingFile(info, ask) {
  const { verdict, reason } = fileVerdict(info, {
    hosting: state.isHosting,
    hostRights: state.hostRights,
    autoAccept: state.autoAcceptFiles,
    freeBytes: await freeStorageBytes(),
  });
  if (verdict === 'refuse') return { accepted: false, reason };
  if (verdict === 'accept') return { accepted: true };
  return (await ask(info)) ? { accepted: true } : { accepted: false, reason: FILE_DECLINED };
}

// The transport's refuseFile: files the session does not grant never get a card.
export function refuseIncomingFile() {
  return fileRefusal({ hosting: state.isHosting, hostRights: state.hostRights });
}
