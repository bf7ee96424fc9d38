// Host: how each decoded input event reaches the desktop. The app serves a loopback socket on its
// injector's own thread, so input never waits behind the window's drawing; the bridge call is
// used until that socket is open and whenever it is not. Events keep their order across the
// switch: the socket takes over only once every bridge call already made has been answered.
// The same socket tells when the screen changes: "screen-changes" once (the app can), then
// "screen-changed" for each change while the page asked for them (watchScreen), and
// "displays-changed" whenever monitors come, go or change.
const OPEN = 1;

export function createInputLink({
  invoke,
  WebSocketImpl = globalThis.WebSocket,
  onError = () => {},
  onScreenChangesKnown = () => {},
  onScreenChanged = () => {},
  onDisplaysChanged = () => {},
}) {
  let socket = null;
  let mode = 'bridge'; // 'bridge' | 'switching' | 'socket'
  let bridgeCalls = 0;
  let held = []; // events waiting while the last bridge calls are answered
  let opening = false;
  let failedOpens = 0;
  let watchingScreen = false;

  const tellWatching = () => {
    if (socket?.readyState === OPEN) socket.send(watchingScreen ? 'screen-changes on' : 'screen-changes off');
  };

  const viaBridge = (event) => {
    bridgeCalls++;
    Promise.resolve(invoke('inject_input', { event }))
      .catch(onError)
      .finally(() => {
        bridgeCalls--;
        finishSwitch();
      });
  };

  function finishSwitch() {
    if (mode !== 'switching' || bridgeCalls > 0) return;
    mode = 'socket';
    const waiting = held;
    held = [];
    for (const event of waiting) send(event);
  }

  function backToBridge(ws) {
    if (socket !== ws) return;
    socket = null;
    mode = 'bridge';
    const waiting = held;
    held = [];
    for (const event of waiting) viaBridge(event);
  }

  async function open() {
    opening = true;
    let ws;
    try {
      const endpoint = await invoke('input_endpoint');
      if (!endpoint?.url || typeof WebSocketImpl !== 'function') throw new Error('no input endpoint');
      ws = new WebSocketImpl(endpoint.url);
      ws.onopen = () => ws.send(endpoint.token);
    } catch (err) {
      opening = false;
      failedOpens++;
      onError(err);
      return;
    }
    ws.onmessage = (message) => {
      if (message.data === 'screen-changed') {
        onScreenChanged();
      } else if (message.data === 'displays-changed') {
        onDisplaysChanged();
      } else if (message.data === 'screen-changes') {
        onScreenChangesKnown();
      } else if (message.data === 'ready' && socket === null) {
        opening = false;
        failedOpens = 0;
        socket = ws;
        mode = 'switching';
        if (watchingScreen) tellWatching();
        finishSwitch();
      } else if (message.data !== 'ready') {
        onError(new Error(String(message.data)));
      }
    };
    ws.onclose = () => {
      if (socket !== ws) {
        opening = false;
        failedOpens++;
      }
      backToBridge(ws);
    };
  }

  // A socket that never opened is tried again, but not on every event.
  function connect() {
    if (!socket && !opening && failedOpens < 3) open();
  }

  function send(event) {
    connect();
    if (mode === 'socket' && socket?.readyState === OPEN) {
      socket.send(JSON.stringify(event));
    } else if (mode === 'switching') {
      held.push(event);
    } else {
      if (mode === 'socket') backToBridge(socket);
      viaBridge(event);
    }
  }

  // Screen changes are asked for only while hosting: each is a message to this page.
  function watchScreen(on) {
    watchingScreen = on;
    tellWatching();
    if (on) connect();
  }

  return { send, connect, watchScreen };
}
