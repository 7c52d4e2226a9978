#!/usr/bin/env bash
# Runs a program on a virtual X display with a window manager, as the window tests
# need: Xvfb gives the display, openbox manages the windows.
#   run-under-xvfb.sh <program> [args...]
# Xvfb picks the display number itself (-displayfd), taking it in one step, so window
# tests that start at the same moment never meet on one display.
set -euo pipefail
work=$(mktemp -d /tmp/kv3-xvfb.XXXXXX)
xvfb=""
wm=""
finish() {
    [ -z "$wm" ] || { kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null || true; }
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; }
    rm -rf "$work"
}
trap finish EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
# The display number comes once the server is ready; nothing when it ends first.
if ! read -r display <"$work/display" || [ -z "$display" ]; then
    echo "run-under-xvfb.sh: Xvfb did not start; its output:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
wm_gone() {
    echo "run-under-xvfb.sh: the window manager (openbox) ended $1; its output:" >&2
    cat "$work/openbox.log" >&2
}
# The window manager is up once it says on the root window that it keeps the active
# window, which the tests ask for; however long a busy machine takes to get there.
until xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW; do
    if ! kill -0 "$wm" 2>/dev/null; then
        wm_gone "before it managed the display"
        exit 1
    fi
    sleep 0.05
done
set +e
"$@"
status=$?
set -e
if ! kill -0 "$wm" 2>/dev/null; then
    wm_gone "while the tests ran"
    wm=""
fi
exit $status
