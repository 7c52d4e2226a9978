#!/usr/bin/env bash
# Runs a program on a virtual X display with a window manager, as the window tests
# need: xvfb-run gives the display, openbox manages the windows.
#   run-under-xvfb.sh <program> [args...]
set -euo pipefail
if [ -z "${KV3_INSIDE_XVFB:-}" ]; then
    export KV3_INSIDE_XVFB=1
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
wm_log=$(mktemp /tmp/kv3-openbox.XXXXXX)
openbox --sm-disable >"$wm_log" 2>&1 &
wm=$!
wm_gone() {
    echo "run-under-xvfb.sh: the window manager (openbox) ended $1; its output:" >&2
    cat "$wm_log" >&2
    rm -f "$wm_log"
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
if kill -0 "$wm" 2>/dev/null; then
    kill "$wm" 2>/dev/null
    wait "$wm" 2>/dev/null
    rm -f "$wm_log"
else
    wm_gone "while the tests ran"
fi
exit $status
