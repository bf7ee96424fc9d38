#!/usr/bin/env bash
# Builds page/fonts/ from Debian's fonts-inter and fonts-jetbrains-mono and npm's
# @fontsource/space-grotesk. Subset to Latin + Latin-1 + common punctuation so the page stays light.
# Needs: fonttools, python3-brotli (Debian), npm install.
set -euo pipefail
cd "$(dirname "$0")/.."
out=page/fonts
mkdir -p "$out"
ranges="U+0020-007E,U+00A0-00FF,U+0131,U+0152-0153,U+2013-2014,U+2018-201E,U+2022,U+2026,U+2190-2193,U+20AC,U+2122,U+2212"

subset() { # src dest
  pyftsubset "$1" --unicodes="$ranges" --layout-features='kern,liga,calt,tnum' \
    --flavor=woff2 --output-file="$2" --no-hinting --desubroutinize
}

for w in Regular:400 Medium:500 SemiBold:600 Bold:700; do
  subset "/usr/share/fonts/opentype/inter/Inter-${w%%:*}.otf" "$out/inter-${w##*:}.woff2"
done
for w in Regular:400 Medium:500 SemiBold:600; do
  subset "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-${w%%:*}.ttf" "$out/jetbrains-mono-${w##*:}.woff2"
done
for w in 500 600 700; do
  cp "node_modules/@fontsource/space-grotesk/files/space-grotesk-latin-${w}-normal.woff2" \
     "$out/space-grotesk-${w}.woff2"
done
ls -l "$out"
# The fonts' licences (SIL OFL 1.1) travel with them.
cp /usr/share/doc/fonts-inter/copyright "$out/LICENSE-inter.txt"
cp /usr/share/doc/fonts-jetbrains-mono/copyright "$out/LICENSE-jetbrains-mono.txt"
cp node_modules/@fontsource/space-grotesk/LICENSE "$out/LICENSE-space-grotesk.txt"
