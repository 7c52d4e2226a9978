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
# The server never resets (-noreset): by default it resets when its last client
# leaves, and a reset drops every connection still being set up. On a busy machine
# the readiness check's client leaving and openbox connecting reach the server in
# one go, and openbox lost its display so.
# The program, openbox and Xvfb end with this script however it ends: the program
# done, openbox gone, or the script stopped by a signal.
set -euo pipefail
xvfb=""
wm=""
program=""
work=""
finish() {
    set +e
    trap '' HUP INT TERM
    for pid in $program $wm $xvfb; do kill "$pid" 2>/dev/null; done
    for pid in $program $wm $xvfb; do wait "$pid" 2>/dev/null; done
    [ -z "$work" ] || rm -rf "$work"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# What Xvfb and openbox print goes to files that are unlinked at once and read back
# through descriptors of their own, each read taking what came since the last: at
# its time limit ctest kills a test and every process under it outright (SIGKILL),
# no clean-up runs then, and a folder would be left behind.
work=$(mktemp -d /tmp/kv3-xvfb.XXXXXX)
exec {xvfb_log}>"$work/xvfb.log" {xvfb_said}<"$work/xvfb.log" \
     {wm_log}>"$work/openbox.log" {wm_said}<"$work/openbox.log"
rm -r "$work"
work=""
display=""
first=$(( 100 + RANDOM % 800 ))
for (( n = first; n < first + 200; n++ )); do
    Xvfb ":$n" -noreset -nolisten tcp -screen 0 1920x1080x24 >&"$xvfb_log" 2>&1 &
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
    said=$(cat <&"$xvfb_said")
    if ! grep -q "already active" <<<"$said"; then
        echo "run-under-xvfb.sh: Xvfb did not start; its output:" >&2
        printf '%s\n' "$said" >&2
        exit 1
    fi
done
if [ -z "$display" ]; then
    echo "run-under-xvfb.sh: no free display from :$first on" >&2
    exit 1
fi
export DISPLAY=":$display"
wm_gone() {
    echo "run-under-xvfb.sh: the window manager (openbox) ended $1; its output:" >&2
    printf '%s\n' "$2" >&2
    echo "run-under-xvfb.sh: the X server's output:" >&2
    cat <&"$xvfb_said" >&2
}
# The window manager is up once it says on the root window that it keeps the active
# window, which the tests ask for; however long a busy machine takes to get there.
# One that could not open the display is started again, twice at most: a connection
# the server dropped while setting it up says nothing of the tests.
for (( try = 1; ; try++ )); do
    openbox --sm-disable >&"$wm_log" 2>&1 &
    wm=$!
    until [[ $(xprop -root _NET_SUPPORTED 2>/dev/null) == *_NET_ACTIVE_WINDOW* ]]; do
        kill -0 "$wm" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$wm" 2>/dev/null; then
        break
    fi
    wait "$wm" 2>/dev/null || true
    wm=""
    said=$(cat <&"$wm_said")
    if (( try == 3 )) || ! grep -q "Failed to open the display" <<<"$said"; then
        wm_gone "before it managed the display" "$said"
        exit 1
    fi
done
# Line-buffered: a part stopped for its time keeps what it printed. In the
# background, so that a signal to this script ends it at once, not after the
# program; with SIGINT and SIGQUIT handled as in the foreground (a command in the
# background has them ignored) and without the descriptors of the output files.
env --default-signal=INT,QUIT stdbuf -oL -eL "$@" {xvfb_log}>&- {xvfb_said}<&- {wm_log}>&- {wm_said}<&- &
program=$!
status=0
wait "$program" || status=$?
program=""
if ! kill -0 "$wm" 2>/dev/null; then
    wm_gone "while the tests ran" "$(cat <&"$wm_said")"
    wm=""
fi
exit $status
