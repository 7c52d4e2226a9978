#!/usr/bin/env bash
# The script that runs the window tests on a display of their own, run on a small
# program with stand-ins for Xvfb, openbox and the script's X clients first on PATH
# (they note each process of the run and where its output goes, and then run the
# real ones):
# - the server's reset on a busy machine, made certain: a client stays connected
#   as the server's only one, the server is stopped, openbox connects, the client
#   leaves and the server goes on; openbox must manage the display all the same,
#   also when the server does reset (-noreset taken away by the stand-in);
# - the clean-up, however a run ends: openbox gone before it managed the display,
#   the program failing, SIGTERM or Ctrl-C to the script, or the script and every
#   process under it killed outright as ctest does at a test's time limit. No
#   process of the run may be left, nor its /tmp/kv3-xvfb.* folder.
# Each case's processes carry its own folder in their environment, where they are
# found, whatever else runs.
#   run-under-xvfb-test.sh <source dir> <run-under-xvfb.sh>
# A run that cannot happen here exits 77 to be counted as skipped, or fails where
# every test must run (KV3_NO_SKIP=1, set by scripts/test.sh).
set -euo pipefail
source_dir=$1
script=$2
source "$source_dir/testsupport/peer.sh"

for tool in Xvfb openbox xdpyinfo xprop ss flock pgrep stdbuf /usr/bin/python3; do
    command -v "$tool" >/dev/null || skip "$tool is missing"
done

work=$(mktemp -d /tmp/kv3xvfbtest.XXXXXX)
leftover_folders=()
# What a run left (a process may end meanwhile).
end_processes() {
    local pid
    for pid in "$@"; do
        kill -CONT "$pid" 2>/dev/null || true
        kill -KILL "$pid" 2>/dev/null || true
    done
}
cleanup() {
    end_processes $(processes_naming "$work")
    rm -rf "$work" "${leftover_folders[@]}"
}
trap cleanup EXIT

bin=$work/bin
mkdir "$bin"

# A client that stays connected: the connection set up (and no request after it),
# "connected", and nothing more until it is ended.
cat >"$bin/stay-connected" <<'END'
#!/usr/bin/python3
import signal, socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect("\0/tmp/.X11-unix/X" + sys.argv[1])
s.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0))
def take(n):
    data = b""
    while len(data) < n:
        part = s.recv(n - len(data))
        if not part:
            sys.exit("the X server closed the connection")
        data += part
    return data
head = take(8)
if head[0] != 1:
    sys.exit("the X server refused the connection")
take(4 * struct.unpack_from("<H", head, 6)[0])
print("connected", flush=True)
signal.pause()
END

# The stand-ins: one script under the names of the programs it stands in for, each
# then run as the real one, found on PATH after the stand-ins' folder.
#   Xvfb      notes its pid and where its output goes; with KV3_XVFB_TEST_RESET=1
#             the server resets as it does by default (no -noreset)
#   xdpyinfo, xprop
#             the script's own clients: held off while the race is set up
#   openbox   notes its pid; with KV3_XVFB_TEST_WM=fail it ends at once, with race
#             (race-once: at its first start only) it starts in the reset race
cat >"$bin/stand-in" <<'END'
#!/usr/bin/env bash
set -euo pipefail
name=${0##*/}
bin=${0%/*}
PATH=${PATH#"$bin:"}
real=$(command -v "$name")
rec=$KV3_XVFB_TEST

# The reset race made certain, for openbox (process $1 once it runs): a client
# stays connected to the server as its only client, and the server is stopped;
# once openbox has connected, its connection waiting unaccepted, the client leaves
# and the server goes on, to find both at once.
race() {
    local openbox=$1 n=${DISPLAY#:} server client lock
    server=$(tr -d ' \n' <"/tmp/.X$n-lock")
    exec {lock}>"$rec/clients"
    flock -x "$lock"
    # The server may still reset after the script's readiness check left: the
    # client is started again until it stays.
    while :; do
        "$bin/stay-connected" "$n" >"$rec/client" 2>&1 {lock}>&- &
        client=$!
        until grep -q connected "$rec/client" || ! kill -0 "$client" 2>/dev/null; do sleep 0.01; done
        grep -q connected "$rec/client" && break
        wait "$client" || true
    done
    # A client that has just left may still be open at the server.
    until kill -STOP "$server"; [ "$(ss -xpH state established | grep -c "pid=$server,")" = 1 ]; do
        kill -CONT "$server"
        sleep 0.01
    done
    touch "$rec/stopped"
    until ss -xpH state established | grep -q "pid=$openbox,"; do sleep 0.01; done
    kill "$client"
    wait "$client" || true
    kill -CONT "$server"
    echo raced >>"$rec/race"
}

case $name in
    Xvfb)
        echo "$$ $(readlink "/proc/$$/fd/1")" >>"$rec/xvfb"
        args=()
        for arg; do
            if [ "${KV3_XVFB_TEST_RESET:-}" != 1 ] || [ "$arg" != -noreset ]; then args+=("$arg"); fi
        done
        exec "$real" "${args[@]}"
        ;;
    xdpyinfo | xprop)
        exec flock -s "$rec/clients" "$real" "$@"
        ;;
    openbox)
        echo "$$" >>"$rec/openbox"
        mode=${KV3_XVFB_TEST_WM:-}
        if [ "$mode" = race-once ] && [ -e "$rec/raced" ]; then mode=""; fi
        case $mode in
            fail)
                echo "openbox stand-in: ends before it manages the display" >&2
                exit 1
                ;;
            race | race-once)
                touch "$rec/raced"
                race "$$" &
                until [ -e "$rec/stopped" ]; do
                    kill -0 $! 2>/dev/null || { echo "openbox stand-in: the race was not set up" >&2; exit 1; }
                    sleep 0.01
                done
                rm "$rec/stopped"
                ;;
        esac
        exec "$real" "$@"
        ;;
esac
END

# The program: notes its pid, then ends with the status given or waits to be ended.
cat >"$bin/program" <<'END'
#!/usr/bin/env bash
echo "$$" >>"$KV3_XVFB_TEST/program"
[ "$1" = wait ] || exit "$1"
exec sleep 300
END
chmod +x "$bin/stay-connected" "$bin/stand-in" "$bin/program"
for name in Xvfb xdpyinfo xprop openbox; do ln -s stand-in "$bin/$name"; done

failures=0
problem() {
    echo "FAIL ($case): $*"
    failures=$((failures + 1))
}

# ctest at a test's time limit: the test stopped, every process under it killed
# outright, then the test.
kill_tree() {
    local child
    kill -STOP "$1" 2>/dev/null || return 0
    for child in $(pgrep -P "$1"); do kill_tree "$child"; done
    kill -KILL "$1" 2>/dev/null || true
}

# Runs one case and checks how it ended: its status, and that nothing of it is left.
#   run_case <name> <Xvfb resets: 0|1> <openbox: ""|fail|race|race-once>
#            <program: status|wait> <end: ""|TERM|INT|KILL> <status expected>
run_case() {
    case=$1
    local reset=$2 wm=$3 program=$4 end=$5 expected=$6
    local rec=$work/case-$case run status pid line folder left before=$failures
    mkdir "$rec"
    KV3_XVFB_TEST=$rec KV3_XVFB_TEST_RESET=$reset KV3_XVFB_TEST_WM=$wm PATH=$bin:$PATH \
        start_foreground_job bash "$script" "$bin/program" "$program" >"$rec/output" 2>&1
    run=$!
    if [ -n "$end" ]; then
        until [ -s "$rec/program" ]; do
            kill -0 "$run" 2>/dev/null || break
            sleep 0.05
        done
        case $end in
            TERM) kill -TERM "$run" ;;
            INT) kill -INT -- "-$run" ;;  # Ctrl-C: to the whole process group
            KILL) kill_tree "$run" 2>/dev/null ;;
        esac
        # A script that handles the signal ends at once; one that waits for the
        # program first would wait for minutes.
        for _ in $(seq 600); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
        if kill -0 "$run" 2>/dev/null; then
            problem "the script did not end on SIG$end"
            kill_tree "$run"
        fi
    fi
    status=0
    wait "$run" 2>/dev/null || status=$?
    [ "$status" = "$expected" ] || problem "the script ended with $status, not $expected"
    if [[ $wm == race* ]] && ! [ -s "$rec/race" ]; then
        problem "the stand-in for openbox did not set up the race"
    fi
    [ -s "$rec/xvfb" ] || problem "no Xvfb was started"
    left=$(processes_naming "$rec")
    if [ -n "$left" ]; then
        problem "left running: $(for pid in $left; do tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null; echo; done)"
        end_processes $left
    fi
    while read -r pid line; do
        folder=$(dirname "${line% (deleted)}")
        if [[ $folder != /tmp/kv3-xvfb.* ]]; then
            problem "Xvfb's output went to $line, not to a folder of the run"
        elif [ -e "$folder" ]; then
            problem "its folder $folder is left"
            leftover_folders+=("$folder")
        fi
    done < <(cat "$rec/xvfb" 2>/dev/null)
    if [ "$failures" != "$before" ]; then
        echo "--- output of case $case:"
        cat "$rec/output"
    fi
}

#        case                 resets  openbox    program  end   status
run_case reset-race           0       race       0        ""    0
run_case server-resets        1       race-once  0        ""    0
run_case openbox-ends-early   0       fail       0        ""    1
run_case program-fails        0       ""         3        ""    3
run_case sigterm              0       ""         wait     TERM  143
run_case ctrl-c               0       ""         wait     INT   130
run_case killed-at-time-limit 0       ""         wait     KILL  137

[ "$failures" = 0 ] || fail "$failures problems"
echo "PASS"
