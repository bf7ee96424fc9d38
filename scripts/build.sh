#!/usr/bin/env bash
# Configures and builds everything into build/ (desktop app: build/bin/skarvo, server: build/bin/skarvo-server).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SKARVO_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} "$@"
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
