#!/bin/sh
# Runs a command inside a private D-Bus session with a scratch, unlocked gnome-keyring (the headless recipe
# of the platform notes). Exits 77, which ctest reports as skipped, when dbus-run-session or
# gnome-keyring-daemon is missing.
set -eu
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home"
mkdir -m 700 "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/home/.local/share"
unset DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session -- sh -c '
  eval "$(printf "%s" velkor-keyring-test | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  export VELKOR_SCRATCH_KEYRING=1
  "$@"
' keyring "$@" || status=$?
exit "$status"
