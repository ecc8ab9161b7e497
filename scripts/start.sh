#!/usr/bin/env bash
# Installs what is missing, builds, and starts Velkor in demo mode (paper trading on the simulated exchange,
# in-process on 127.0.0.1, with a funded wallet for this run): in a window when there is a display, otherwise
# serving its pages on 127.0.0.1 (open the printed address in a browser). Extra arguments go to velkor.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/build.sh dev
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  [ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
  exec build/dev/app/velkor --demo "$@"
else
  exec build/dev/app/velkor --demo --serve "$@"
fi
