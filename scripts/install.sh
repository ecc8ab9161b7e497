#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine: the system packages, then the pages' npm packages
# from the lockfile with the machine's own Node.js. Quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

# Versioned names where Debian has several (Boost 1.81, Qt 6); tested with Qt 6.4.2, Boost 1.81.0,
# libsecp256k1 0.2.0, libsodium 1.0.18, zlib 1.2.13, minisign 0.11 (the release signer, and the tests' independent checker), GoogleTest 1.12.1, Google Benchmark 1.7.1, clang 14.
packages=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-websockets-dev qt6-httpserver-dev
  qtkeychain-qt6-dev libqt6sql6-sqlite
  libboost1.81-dev libboost-json1.81-dev libsecp256k1-dev libsodium-dev zlib1g-dev minisign
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth imagemagick dbus dbus-x11 gnome-keyring libsecret-1-0 chromium
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

command -v node >/dev/null || { echo "Node.js is missing: this machine should come with Node.js 20 and npm" >&2; exit 1; }

# npm packages, reinstalled only when the lockfile changed.
npm_install() {
  local dir=$1
  local stamp="$dir/node_modules/.velkor-lock"
  local want
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" > "$stamp"
  fi
}
npm_install ui
