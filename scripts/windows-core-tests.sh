#!/usr/bin/env bash
# Builds host/core and its tests for Windows (MinGW-w64, POSIX threads, static) into the given
# folder (default build/windows) and runs them under Wine, in a Wine prefix kept in that folder
# and on an Xvfb display of their own. Exits 77 (skipped) where Wine cannot start; a build
# failure is a failure.
set -euo pipefail
SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=$(realpath -m "${1:-$SOURCE_DIR/build/windows}")

LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$SOURCE_DIR} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$SOURCE_DIR/tests/windows" -B "$BUILD_DIR" -G Ninja \
  --toolchain "$SOURCE_DIR/cmake/mingw-w64-posix.cmake" \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

skip() {
  echo "SKIPPED: the Windows tests did not run: $*" >&2
  exit 77
}
command -v wine >/dev/null 2>&1 || skip "Wine is not installed (Debian packages wine, wine64)"
command -v Xvfb >/dev/null 2>&1 || skip "Xvfb is not installed; Wine's windows need an X display"

export WINEPREFIX=$BUILD_DIR/wine-prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: they would be offered for download, and nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=
cleanup() {
  # Only this prefix's server and programs, then our own X server.
  if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
display_number=$(tr -d '[:space:]' <"$display_file")
rm -f "$display_file"
[ -n "$display_number" ] || skip "Xvfb did not start"
export DISPLAY=:$display_number

# Making a prefix takes seconds, so it is kept with the build; Wine updates a stale one itself.
fresh_prefix=0
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  fresh_prefix=1
fi
# One server for the whole run, so each test program does not start its own.
wineserver -p >/dev/null 2>&1 || skip "wineserver does not start"
if [ "$fresh_prefix" = 1 ]; then
  wineboot --init >/dev/null 2>&1 || skip "wineboot could not make a Wine prefix in $WINEPREFIX"
fi
# Wine's own command interpreter, so that a fault of ours fails instead of skipping.
wine cmd /c exit 0 >/dev/null 2>&1 || skip "Wine cannot run a Windows program here"

ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)"
