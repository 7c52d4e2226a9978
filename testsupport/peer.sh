# Shared by the peer test scripts (bash): a failure, a skip, a free port, a job
# started and ended with Ctrl-C as in a terminal, the priority of what stands for
# hardware, and a gateway's device root with its HART port on a pseudo-terminal.
#
#   source <source dir>/testsupport/peer.sh
#
# A script that cannot run here calls skip: it exits 77 to be counted as skipped,
# or fails where every test must run (KV3_NO_SKIP=1, set by scripts/test.sh).

fail() {
    echo "FAIL: $*"
    exit 1
}

skip() {
    if [ -n "${KV3_NO_SKIP:-}" ] && [ "${KV3_NO_SKIP}" != 0 ]; then
        fail "cannot run here (KV3_NO_SKIP is set): $*"
    fi
    echo "SKIP: $*"
    exit 77
}

# A port of 127.0.0.1 that nobody uses at this moment, for TCP and UDP, and that
# this script has not handed out before, into the variable named:
#   free_port <variable>
# In a network of the test's own (own_network.sh) every port is the test's: they
# come from below the kernel's range of automatic ports, so that none of the test's
# own connections takes one as its source port before its server binds it (the C++
# tests' helper hands out ports above these).
_ports_given=" "
free_port() {
    local _found  # not the caller's name: printf -v would set this one
    _found=$(/usr/bin/python3 - "${KV3_OWN_NETWORK:-}" "$_ports_given" <<'EOF_PY'
import socket, sys

own, given = sys.argv[1], set(sys.argv[2].split())

def free(port):
    try:
        for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
            with socket.socket(socket.AF_INET, kind) as s:
                s.bind(("127.0.0.1", port))
                port = s.getsockname()[1]
        return port
    except OSError:
        return None

candidates = range(10000, 20000) if own else iter(lambda: 0, None)
for wanted in candidates:
    port = free(wanted)
    if port and str(port) not in given:
        print(port)
        break
EOF_PY
)
    [ -n "$_found" ] || fail "no free port"
    _ports_given+="$_found "
    printf -v "$1" '%s' "$_found"
}

# Starts a command in the background as a terminal starts its foreground job: in a
# session and process group of its own, led by the command ($! after the call), with
# SIGINT not ignored (a script's background job has it ignored, and a shell that
# starts so cannot trap it).
start_foreground_job() {
    /usr/bin/python3 -c '
import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' "$@" &
}

# Whether the process runs (a zombie has ended).
process_runs() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    stat=${stat##*) }
    [ "${stat:0:1}" != Z ]
}

# The processes that still run whose command line or environment names one of the
# paths, this script and its subshells aside.
processes_naming() {
    local file pid
    local patterns=()
    local -A seen=()
    for file in "$@"; do patterns+=(-e "$file"); done
    for file in $(grep -lsF "${patterns[@]}" /proc/[0-9]*/cmdline /proc/[0-9]*/environ); do
        pid=${file#/proc/}
        pid=${pid%%/*}
        [ -z "${seen[$pid]:-}" ] && [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] || continue
        seen[$pid]=1
        if process_runs "$pid"; then echo "$pid"; fi
    done
}

# Ctrl-C in the terminal of a job of start_foreground_job: SIGINT to its process
# group. The job must end at once, and no process naming one of the paths may be
# left.
#   ctrl_c <job> <path>...
ctrl_c() {
    local job=$1 left
    shift
    kill -INT -- "-$job"
    for _ in $(seq 150); do kill -0 "$job" 2>/dev/null || break; sleep 0.1; done
    ! kill -0 "$job" 2>/dev/null || fail "one Ctrl-C did not end $(tr '\0' ' ' <"/proc/$job/cmdline" 2>/dev/null)"
    wait "$job" || true
    left=$(processes_naming "$@")
    [ -z "$left" ] || fail "left running after Ctrl-C: $(for p in $left; do tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline"; echo; done)"
}

# What stands for hardware on the gateway's HART port (the line, a field device)
# runs at the real-time priority of scripts/field-priority.sh, above the gateway's
# apps and every peer, as hardware answers on its own however busy the gateway's
# CPU is; where that right is not had, as it comes.
#   "${field_priority[@]}" <program> [args...]
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/field-priority.sh"

# A test's peers stand for machines of the network, which nothing on the gateway's
# machine delays: where the right is had, they run under SCHED_RR at this priority,
# above the gateway's apps (50) and below what stands for hardware, as the C++
# fixtures' peers do (CMake reads the value from the line below).
#   "${outside[@]}" <program> [args...]
KV3_OUTSIDE_PRIORITY=60
outside=()
if chrt -r "$KV3_OUTSIDE_PRIORITY" true 2>/dev/null; then
    outside=(chrt -r "$KV3_OUTSIDE_PRIORITY")
fi

# The gateway's fixed device paths under a KV3_ROOT: the GPIO files it drives, and
# its HART port /dev/ttyS1 as one end of a socat pseudo-terminal pair whose other end
# is linked at <field>, for a field device. socat's pid joins the caller's pids.
#   device_root <root> <field>
device_root() {
    local root=$1 field=$2 socat_pid
    mkdir -p "$root/dev" "$root/sys/class/gpio/gpio72"
    touch "$root/sys/class/gpio/export" "$root/sys/class/gpio/gpio72/direction" \
          "$root/sys/class/gpio/gpio72/value"
    "${field_priority[@]}" socat pty,rawer,link="$root/dev/ttyS1" pty,rawer,link="$field" &
    socat_pid=$!
    pids+=("$socat_pid")
    until [ -e "$root/dev/ttyS1" ] && [ -e "$field" ]; do
        kill -0 "$socat_pid" 2>/dev/null || fail "socat made no pty pair"
        sleep 0.05
    done
}
