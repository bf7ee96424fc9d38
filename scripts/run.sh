#!/usr/bin/env bash
# The README's run command: installs, builds, then runs the server step (scripts/run-server.sh):
# skarvo-server on 127.0.0.1 with its embedded storage in ./data and the build's update manifest
# and packages, the web-client URL and what to do next, and the desktop app pointed at that server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec bash scripts/run-server.sh
