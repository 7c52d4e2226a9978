#!/usr/bin/env bash
# Runs a program on a virtual X display with a window manager, as the window tests
# need: Xvfb gives the display, openbox manages the windows.
#   run-under-xvfb.sh <program> [args...]
# Each test runs in a network of its own, where another network's X server is
# unseen on its abstract socket, and a server that picks its display itself
# (-displayfd) takes no lock file: it could take a display another test's server
# holds. So the display is named here and Xvfb's lock file decides: a display taken
# ends the try and the next is tried. The server is ready once the display answers
# and the lock is this server's.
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
display=""
first=$(( 100 + RANDOM % 800 ))
for (( n = first; n < first + 200; n++ )); do
    Xvfb ":$n" -nolisten tcp -screen 0 1920x1080x24 >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    until xdpyinfo -display ":$n" >/dev/null 2>&1 && [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")" = "$xvfb" ]; do
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$xvfb" 2>/dev/null; then
        display=$n
        break
    fi
    wait "$xvfb" 2>/dev/null || true
    xvfb=""
    if ! grep -q "already active" "$work/xvfb.log"; then
        echo "run-under-xvfb.sh: Xvfb did not start; its output:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
done
if [ -z "$display" ]; then
    echo "run-under-xvfb.sh: no free display from :$first on" >&2
    exit 1
fi
export DISPLAY=":$display"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
wm_gone() {
    echo "run-under-xvfb.sh: the window manager (openbox) ended $1; its output:" >&2
    cat "$work/openbox.log" >&2
    echo "run-under-xvfb.sh: the X server's output:" >&2
    cat "$work/xvfb.log" >&2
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
# Line-buffered: a part stopped for its time keeps what it printed.
stdbuf -oL -eL "$@"
status=$?
set -e
if ! kill -0 "$wm" 2>/dev/null; then
    wm_gone "while the tests ran"
    wm=""
fi
exit $status
