#!/usr/bin/env bash
# Rendering cost of a ladder window (see ladder-render.mjs); the desktop half runs in a virtual display.
#   bench/ladder-render.sh [--chromium-only | --desktop-only] [--rate 1000]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
flags=()
node -e 'process.exit(typeof WebSocket === "function" ? 0 : 1)' || flags=(--experimental-websocket --disable-warning=ExperimentalWarning)
exec xvfb-run -a -s "-screen 0 1920x1080x24" node "${flags[@]}" "$here/ladder-render.mjs" "$@"
