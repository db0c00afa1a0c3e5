#!/bin/sh
# Runs a test program on a private session bus with an unlocked gnome-keyring, HOME and the XDG folders in a
# temporary folder. Exit 77 (skipped) when gnome-keyring-daemon or dbus-run-session is missing.
# (An empty password does not work: the daemon then asks a graphical prompter.)
set -eu
if ! command -v gnome-keyring-daemon >/dev/null || ! command -v dbus-run-session >/dev/null; then
  echo "skipped: gnome-keyring-daemon or dbus-run-session is not installed (package gnome-keyring)"
  exit 77
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  printf "test-password" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  daemon=$!
  status=0
  "$@" || status=$?
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  exit $status
' sh "$@"
