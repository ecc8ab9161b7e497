#!/usr/bin/env bash
# The real desktop window and one-click trading against velkor-sim in a virtual display; see desktop-trading.mjs.
#   tools/desktop-trading.sh [screenshot.png]     (VELKOR_BIN and VELKOR_SIM_BIN override the dev build's binaries)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
flags=()
node -e 'process.exit(typeof WebSocket === "function" ? 0 : 1)' || flags=(--experimental-websocket --disable-warning=ExperimentalWarning)
exec xvfb-run -a -s "-screen 0 1920x1080x24" node "${flags[@]}" "$here/desktop-trading.mjs" "$@"
