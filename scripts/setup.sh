#!/usr/bin/env bash
# Installs every Debian and npm dependency of the project. Idempotent; run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git ca-certificates curl openssl
  # desktop app
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin qt6-webengine-dev-tools
  libqt6opengl6-dev libgl-dev libbrotli-dev brotli libxtst-dev libx11-dev libxdamage-dev libxi-dev libxrandr-dev libvpx-dev
  # server
  libboost-dev libssl-dev nlohmann-json3-dev libsqlite3-dev libsodium-dev
  libcli11-dev libspdlog-dev libfmt-dev
  # tests, fuzzing, cross build, benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format
  g++-mingw-w64-x86-64 xvfb x11-utils x11-xserver-utils xauth chromium chromium-driver
  # the Windows build's tests
  wine wine64
  # the second browser of the person-like suite, driven over WebDriver BiDi
  firefox-esr
  # page assets
  fonts-inter fonts-jetbrains-mono librsvg2-bin fonttools python3-brotli
  # compiler cache for repeated builds
  ccache
  # keyboard layouts for the injection tests
  x11-xkb-utils xkb-data
  # scale-out: Redis presence and PostgreSQL accounts, their servers and the balancer for the tests
  libhiredis-dev libpqxx-dev libpq-dev redis-server postgresql haproxy
  # packaging and its checks
  lintian systemd dpkg-dev fakeroot file
  # network tests: namespaces, NAT, loss, TURN relay
  iproute2 nftables iptables coturn procps iputils-ping
)

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The machine image ships Node.js 20 with npm; Debian's own nodejs only when none is there.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nodejs npm
fi

# Browsers come from Debian; no npm package may fetch one of its own.
export PUPPETEER_SKIP_DOWNLOAD=1
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund
elif [ -f package.json ]; then
  npm install --no-audit --no-fund
fi
