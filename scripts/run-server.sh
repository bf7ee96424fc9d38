#!/usr/bin/env bash
# The server step of scripts/run.sh, on a build that exists: starts skarvo-server on 127.0.0.1
# with its embedded storage in ./data and the build's update manifest and packages, says what to do
# next and opens the desktop app pointed at that server. Ctrl+C stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SKARVO_BUILD_DIR:-build}
HOST=${SKARVO_HOST:-127.0.0.1}
PORT=${SKARVO_PORT:-8080}
DATA_DIR=${SKARVO_DATA_DIR:-$PWD/data}
URL="http://$HOST:$PORT/"

port_taken() {
  # A connection that succeeds means someone listens there already.
  (exec 3<>"/dev/tcp/$HOST/$PORT") 2>/dev/null
}

say_port_taken() {
  cat >&2 <<TEXT
Port $PORT on $HOST is already in use, so skarvo-server cannot listen there.
- If that is a Skarvo server started earlier (another run of this script), it is still running:
  open $URL in a browser, or stop it with Ctrl+C in its terminal.
- Otherwise pick another port with SKARVO_PORT, for example:
    SKARVO_PORT=$((PORT + 1)) bash scripts/run.sh
TEXT
}

if port_taken; then
  say_port_taken
  exit 1
fi

mkdir -p "$DATA_DIR"
# The build's own update manifest and packages, unless the environment names others.
MANIFEST=${SKARVO_MANIFEST:-$BUILD_DIR/updates/latest.json}
DOWNLOADS_DIR=${SKARVO_DOWNLOADS_DIR:-$BUILD_DIR/packages}

"$BUILD_DIR/bin/skarvo-server" --host "$HOST" --port "$PORT" --data-dir "$DATA_DIR" \
  --manifest "$MANIFEST" --downloads-dir "$DOWNLOADS_DIR" &
SERVER_PID=$!
trap 'kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true' EXIT INT TERM

started=0
for _ in $(seq 1 50); do
  if ! kill -0 "$SERVER_PID" 2>/dev/null; then break; fi
  if curl -fsS "http://$HOST:$PORT/healthz" >/dev/null 2>&1; then
    started=1
    break
  fi
  sleep 0.2
done
# Someone else may have taken the port in the meantime; only our own live server counts.
if [ "$started" = 1 ] && ! kill -0 "$SERVER_PID" 2>/dev/null; then started=0; fi
if [ "$started" != 1 ]; then
  if port_taken; then
    say_port_taken
  else
    echo "skarvo-server failed to start; its messages are above." >&2
  fi
  exit 1
fi

cat <<TEXT
Skarvo is running.
  Web client: $URL
Next:
  1. Open $URL in a browser (or use the desktop app, which opens now when there is a display).
  2. The machine to be helped shows "Din Vandrel-ID" and an "Engangskode" in its app.
  3. On the helper's side, type that ID under "Partnerens ID", the code under
     "Passord eller engangskode", and press "Koble til enhet".
TEXT
export SKARVO_SIGNALING_URL="ws://$HOST:$PORT/ws"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$BUILD_DIR/bin/skarvo" || echo "The desktop app ended with status $?" >&2
  echo "Desktop app closed; the server keeps running until Ctrl+C."
else
  echo "No display here, so the desktop app is not opened. The server keeps running until Ctrl+C."
fi
wait "$SERVER_PID"
