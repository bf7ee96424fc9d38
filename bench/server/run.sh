#!/usr/bin/env bash
# Runs the signaling load generator at 1k and 10k clients, then at the largest size given
# (default 19k: each process needs one descriptor per connection and the hard limit here is 20000); raises the descriptor limit first. Server and clients share this machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${SKARVO_BUILD_DIR:-build}
ulimit -n 200000 2>/dev/null || ulimit -n "$(ulimit -Hn)"
for n in 1000 10000 "${SKARVO_BENCH_MAX_CLIENTS:-19000}"; do
  node --max-old-space-size=8192 bench/server/load.mjs --server-bin "$BUILD_DIR/bin/skarvo-server" \
    --clients "$n" --seconds "${SKARVO_BENCH_SECONDS:-10}"
done
