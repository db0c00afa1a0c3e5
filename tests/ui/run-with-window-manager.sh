#!/bin/sh
# Runs a command on an X display of its own with a real window manager (Xvfb, 1600x1000, and openbox): windows
# get their frames, and their places, from the window manager after they are shown, which the offscreen
# platform cannot show. Usage: run-with-window-manager.sh COMMAND [ARGUMENTS…]
set -u
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -nolisten unix 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
while [ ! -s "$dir/display" ]; do
    if ! kill -0 "$xvfb" 2>/dev/null; then
        cat "$dir/xvfb.log" >&2
        rm -rf "$dir"
        exit 1
    fi
    sleep 0.05
done
export DISPLAY=":$(cat "$dir/display")"
HOME="$dir" openbox --sm-disable >"$dir/openbox.log" 2>&1 &
wm=$!
# The window manager has taken the screen once it names itself on the root window.
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    if ! kill -0 "$wm" 2>/dev/null; then
        cat "$dir/openbox.log" >&2
        kill "$xvfb"
        rm -rf "$dir"
        exit 1
    fi
    sleep 0.05
done
QT_QPA_PLATFORM=xcb "$@"
status=$?
kill "$wm" "$xvfb"
wait "$wm" "$xvfb" 2>/dev/null
rm -rf "$dir"
exit "$status"
