#!/usr/bin/env bash
# Renders the committed PNGs from the SVG sources in this folder (needs rsvg-convert: librsvg2-bin).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
assets="$root/page/assets"
icons="$root/host/shell/icons"
mkdir -p "$assets" "$icons"

rsvg-convert -w 389 -h 337 "$here/vandrel-symbol.svg" -o "$assets/vandrel-symbol-black.png"
sed 's/fill="#0C0E12"/fill="#FFFFFF"/' "$here/vandrel-symbol.svg" |
  rsvg-convert -w 389 -h 337 -o "$assets/vandrel-symbol-white.png"

rsvg-convert -w 512 -h 512 "$here/skarvo-icon.svg" -o "$assets/icon.png"
rsvg-convert -w 32 -h 32 "$here/skarvo-icon.svg" -o "$assets/favicon-32x32.png"
for s in 16 32 48 64 128 256; do
  rsvg-convert -w "$s" -h "$s" "$here/skarvo-icon.svg" -o "$icons/${s}x${s}.png"
done
