#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the pages (Vitest), C++ (ctest: engine,
# simulator, integration and the desktop smoke test), end to end in Chromium through velkor --serve, a short soak,
# the engine and simulator tests again under ASan+UBSan, and the fuzz targets for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh

export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
export QTWEBENGINE_DISABLE_SANDBOX=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$scratch/runtime}
# The end-to-end tests' screenshots (one per step of the journey) stay in the build tree.
export VELKOR_SHOT_DIR=${VELKOR_SHOT_DIR:-$PWD/build/shots}

echo "== pages (Vitest)"
(cd ui && npx vitest run)

echo "== developer build and tests"
scripts/build.sh dev
ctest --preset dev

echo "== end to end (Chromium through velkor --serve)"
(cd ui && VELKOR_BIN="$PWD/../build/dev/app/velkor" VELKOR_SIM_BIN="$PWD/../build/dev/sim/velkor-sim" npm run --silent e2e)

echo "== soak, 2 minutes (10 ladders, traders at 1,000 events/s, faults on a schedule)"
VELKOR_BIN="$PWD/build/dev/app/velkor" VELKOR_SIM_BIN="$PWD/build/dev/sim/velkor-sim" \
  node tools/soak.mjs --minutes 2 --ladders 10 --rate 1000 --out build/dev/soak-2min.md

echo "== sanitizer build and tests (engine and simulator)"
scripts/build.sh asan
ctest --preset asan

echo "== fuzz targets (clang, libFuzzer)"
scripts/build.sh fuzz
ctest --preset fuzz

echo "All tests passed."
