#!/usr/bin/env bash
# Runs a program on a virtual X display with a window manager, as the window tests
# need: xvfb-run gives the display, openbox manages the windows.
#   run-under-xvfb.sh <program> [args...]
set -euo pipefail
if [ -z "${KV3_INSIDE_XVFB:-}" ]; then
    export KV3_INSIDE_XVFB=1
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The window manager is up once it has announced itself on the root window.
for _ in $(seq 1 200); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then break; fi
    sleep 0.05
done
set +e
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
