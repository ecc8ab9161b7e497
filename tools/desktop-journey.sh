#!/usr/bin/env bash
# The whole journey on the demo in the real desktop window, in a virtual display; see desktop-journey.mjs.
#   tools/desktop-journey.sh     (VELKOR_BIN overrides the dev build's binary; VELKOR_SHOT_DIR keeps the screenshots)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
flags=()
node -e 'process.exit(typeof WebSocket === "function" ? 0 : 1)' || flags=(--experimental-websocket --disable-warning=ExperimentalWarning)
exec xvfb-run -a -s "-screen 0 1920x1080x24" node "${flags[@]}" "$here/desktop-journey.mjs" "$@"
