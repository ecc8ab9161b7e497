#!/usr/bin/env bash
# Starts velkor in a virtual display with a fresh data folder and runs its built-in smoke check.
set -euo pipefail
velkor=$1
shot=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_CACHE_HOME="$scratch/cache" HOME="$scratch/home"
export QTWEBENGINE_DISABLE_SANDBOX=1
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$velkor" --smoke-test "$shot" --data-dir "$scratch/data"
