#!/usr/bin/env bash
# Memory and cold start (see memory-start.mjs); the desktop half runs in a virtual display.
#   bench/memory-start.sh [--served-only | --desktop-only]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
flags=()
node -e 'process.exit(typeof WebSocket === "function" ? 0 : 1)' || flags=(--experimental-websocket --disable-warning=ExperimentalWarning)
exec xvfb-run -a -s "-screen 0 1920x1080x24" node "${flags[@]}" "$here/memory-start.mjs" "$@"
