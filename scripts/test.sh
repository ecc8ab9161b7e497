#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ (ctest, developer and sanitizer builds)
# and the pages (Vitest).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh

jobs=$(nproc)
export CTEST_PARALLEL_LEVEL=$jobs
export QTWEBENGINE_DISABLE_SANDBOX=1
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 0700 "$XDG_RUNTIME_DIR"

echo "== pages (Vitest)"
(cd ui && npx vitest run)

echo "== developer build"
scripts/build.sh dev
ctest --preset dev

echo "== sanitizer build (engine and simulator)"
scripts/build.sh asan
ctest --preset asan

echo "All tests passed."
