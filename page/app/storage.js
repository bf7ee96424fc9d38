// The page's key-value stores: the chosen store for the device id, and guarded local storage.

export const dummyStore = Object.freeze({
  getItem() {
    return null;
  },
  setItem() {},
  removeItem() {},
});

function usable(get) {
  try {
    return get() ?? null;
  } catch {
    return null;
  }
}

// In a browser every tab keeps an id of its own (session storage); the shell keeps one for the machine.
export function chooseStorage(isDesktop, win = globalThis) {
  const session = isDesktop ? null : usable(() => win.sessionStorage);
  return session ?? usable(() => win.localStorage) ?? dummyStore;
}

export function localStore(win = globalThis) {
  return usable(() => win.localStorage);
}

export function readLocal(key, win = globalThis) {
  try {
    return localStore(win)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// Writes that the caller expects to succeed: a missing store or a refused write is reported.
export function writeLocal(key, value, win = globalThis) {
  const store = localStore(win);
  if (!store) throw new Error('Lokal lagring er ikke tilgjengelig');
  store.setItem(key, value);
}

export function writeLocalQuietly(key, value, win = globalThis) {
  try {
    writeLocal(key, value, win);
  } catch (err) {
    console.warn('[Skarvo] Could not store', key, err);
  }
}

export function removeLocalQuietly(key, win = globalThis) {
  try {
    localStore(win)?.removeItem(key);
  } catch {
    /* best effort: a stale key only costs one fallback */
  }
}
