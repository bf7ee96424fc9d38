#!/usr/bin/env bash
# The README's run command: installs, builds, starts skarvo-server on 127.0.0.1 with its embedded
# storage in ./data and the build's update manifest and packages, prints the web-client URL and opens
# the desktop app pointed at that server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR=${SKARVO_BUILD_DIR:-build}
HOST=${SKARVO_HOST:-127.0.0.1}
PORT=${SKARVO_PORT:-8080}
DATA_DIR=${SKARVO_DATA_DIR:-$PWD/data}
mkdir -p "$DATA_DIR"

# The build's own update manifest and packages, unless the environment names others.
MANIFEST=${SKARVO_MANIFEST:-$BUILD_DIR/updates/latest.json}
DOWNLOADS_DIR=${SKARVO_DOWNLOADS_DIR:-$BUILD_DIR/packages}

"$BUILD_DIR/bin/skarvo-server" --host "$HOST" --port "$PORT" --data-dir "$DATA_DIR" \
  --manifest "$MANIFEST" --downloads-dir "$DOWNLOADS_DIR" &
SERVER_PID=$!
trap 'kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true' EXIT INT TERM

for _ in $(seq 1 50); do
  curl -fsS "http://$HOST:$PORT/healthz" >/dev/null 2>&1 && break
  kill -0 "$SERVER_PID" 2>/dev/null || { echo "skarvo-server failed to start" >&2; exit 1; }
  sleep 0.2
done

echo "Web client: http://$HOST:$PORT/"
export SKARVO_SIGNALING_URL="ws://$HOST:$PORT/ws"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$BUILD_DIR/bin/skarvo" || echo "The desktop app ended with status $?" >&2
  echo "Desktop app closed; the server keeps running until Ctrl+C."
else
  echo "No display here, so the desktop app is not opened. The server keeps running until Ctrl+C;"
  echo "open http://$HOST:$PORT/ in a browser."
fi
wait "$SERVER_PID"
