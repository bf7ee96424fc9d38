#!/usr/bin/env bash
# Runs the plain Node relay of the shared baseline and skarvo-server one after the other under the
# same load generator, each server pinned to CPU 0 and the generator to CPU 1, and prints one JSON
# line per server (server CPU per relayed message, bytes per held connection, messages/s, RTT).
# Usage: bash bench/server/side_by_side.sh [CLIENTS=4000] [SECONDS=8] [WINDOW=1] [THREADS=1]
# The baseline (baseline-server.mjs, loadgen.mjs) is not part of this repository: it is looked for
# in SKARVO_BASELINE_DIR, by default ../shared/bench beside the checkout (relative paths, here and
# in SKARVO_BUILD_DIR, are taken from the repository's root).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${SKARVO_BUILD_DIR:-build}
BASELINE_DIR=${SKARVO_BASELINE_DIR:-../shared/bench}
for f in loadgen.mjs baseline-server.mjs; do
  if [ ! -f "$BASELINE_DIR/$f" ]; then
    echo "$BASELINE_DIR/$f is missing: set SKARVO_BASELINE_DIR to the folder of the baseline relay" >&2
    exit 1
  fi
done
CLIENTS=${1:-4000} SECONDS_=${2:-8} WINDOW=${3:-1} THREADS=${4:-1}
ulimit -n "$(ulimit -Hn)"
# The generator and the baseline import `ws`; copies under the build tree resolve it from this
# checkout's node_modules.
work="$BUILD_DIR/side-by-side"
mkdir -p "$work" && cp "$BASELINE_DIR/loadgen.mjs" "$BASELINE_DIR/baseline-server.mjs" "$work/"
data=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$data"; }
trap cleanup EXIT

wait_port() { for _ in $(seq 100); do (echo >"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c 0 node "$work/baseline-server.mjs" 9471 >/dev/null 2>&1 &
pids+=($!); wait_port 9471
echo "baseline: $(taskset -c 1 node "$work/loadgen.mjs" ws://127.0.0.1:9471/ws "${pids[-1]}" "$CLIENTS" "$SECONDS_" "$WINDOW")"
kill "${pids[-1]}"

taskset -c 0 "$BUILD_DIR/bin/skarvo-server" --host 127.0.0.1 --port 9472 --data-dir "$data" \
  --threads "$THREADS" --heartbeat-timeout 600 --log-level warn &
pids+=($!); wait_port 9472
echo "skarvo-server: $(taskset -c 1 node "$work/loadgen.mjs" ws://127.0.0.1:9472/ws "${pids[-1]}" "$CLIENTS" "$SECONDS_" "$WINDOW")"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
