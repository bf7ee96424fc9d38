#!/bin/bash
# The comparison system of the glass-to-glass benchmark: a scraping VNC server, its websocket
# bridge and the web viewer. Only the benchmark needs them, so they stay out of scripts/setup.sh.
set -euo pipefail
packages=(tigervnc-scraping-server websockify novnc)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing ${missing[*]}; run this as root: apt-get install -y ${missing[*]}" >&2
  exit 1
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
