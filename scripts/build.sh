#!/usr/bin/env bash
# Configures and builds everything into build/ (desktop app: build/bin/skarvo, server: build/bin/skarvo-server)
# and makes the Debian packages in build/packages/ (SKARVO_PACKAGES=0 skips them).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SKARVO_BUILD_DIR:-build}
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  # Worktrees of one repository share cache hits when paths are taken relative to the checkout.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} "${LAUNCHER[@]}" "$@"
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
if [ "${SKARVO_PACKAGES:-1}" != 0 ]; then
  cmake --build "$BUILD_DIR" --target packages
fi
