#!/usr/bin/env bash
# Checks that a desktop shell can tie Kestro's windows to its desktop entry: starts the given kestro (default
# build/bin/kestro) on a virtual X display (Xvfb) and a private session bus, with settings of its own, and compares
# the player window's WM_CLASS (read with xprop) with the entry's StartupWMClass. Exits 0 when they match.
# Needs Xvfb (package xvfb) and xprop/xwininfo (package x11-utils).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kestro=${1:-$top/build/bin/kestro}
entry=$top/src/app/resources/com.norva.kestro.desktop
for tool in Xvfb xprop xwininfo dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "check-window-class: $tool is missing" >&2; exit 2; }
done
expected=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$expected" ] || { echo "check-window-class: $entry has no StartupWMClass" >&2; exit 1; }

home=$(mktemp -d)
display_number=$((90 + RANDOM % 400))
Xvfb ":$display_number" -screen 0 1280x800x24 -nolisten tcp >"$home/xvfb.log" 2>&1 &
xvfb=$!
kestro_pid=
cleanup() {
  [ -n "$kestro_pid" ] && kill "$kestro_pid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
export DISPLAY=":$display_number"
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.2; done

env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb KESTRO_DISCOVERY=off HOME="$home" XDG_CONFIG_HOME="$home/config" \
  XDG_STATE_HOME="$home/state" XDG_DATA_HOME="$home/data" ASAN_OPTIONS=detect_leaks=0 \
  dbus-run-session -- "$kestro" >"$home/kestro.log" 2>&1 &
kestro_pid=$!

classes=
for _ in $(seq 150); do
  # The top-level windows that carry a class: Qt's own helper windows have none.
  classes=$(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | while read -r window; do
    xprop -id "$window" WM_CLASS 2>/dev/null | sed -n 's/^WM_CLASS(STRING) = //p'
  done | sort -u)
  [ -n "$classes" ] && break
  sleep 0.2
done
[ -n "$classes" ] || { echo "check-window-class: no Kestro window appeared" >&2; cat "$home/kestro.log" >&2; exit 1; }
echo "WM_CLASS: $classes; StartupWMClass: $expected"
# WM_CLASS is "instance", "class"; shells match StartupWMClass against the class.
while read -r line; do
  class=$(echo "$line" | sed 's/^.*, "\(.*\)"$/\1/')
  [ "$class" = "$expected" ] || { echo "check-window-class: class \"$class\" is not \"$expected\"" >&2; exit 1; }
done <<<"$classes"
echo "check-window-class: ok"
