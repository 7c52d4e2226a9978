#!/usr/bin/env bash
# The demo's gateways and Ctrl-C, as a user drives them: scripts/demo.sh in its
# terminal, scripts/demo-hosts.sh beside it (run twice), the gateway restarted by
# zkreboot as gatewaysetup's Configure does, and Ctrl-C in the demo's terminal:
# one Ctrl-C ends the demo and leaves no gateway, no field device and no socat of
# its run, with or without the restart. Then the README's `xml &` typed in the demo's
# remote shell: the app fails and stops the gateway, and the demo's terminal says so.
#
#   demo_ctrl_c_peer.sh <source dir> <build dir>
#
# The scripts run from a copy of the tree whose build and set-up steps do nothing
# (this build is made) and whose log listener takes a log socket of the test's own
# (not this machine's /dev/log); the demo's fixed ports are moved to free loopback
# ones, and its run directory is made under this test's temporary directory.
set -euo pipefail

source_dir=$1
build_dir=$2
source "$source_dir/testsupport/peer.sh"
work=$(mktemp -d /tmp/kv3democtrlc.XXXXXX)
demo_pid=""

cleanup() {
    local rc=$? pid
    if [ -n "$demo_pid" ]; then kill -KILL -- "-$demo_pid" 2>/dev/null || true; fi
    for pid in $(processes_naming "$work"); do kill -KILL "$pid" 2>/dev/null || true; done
    if [ $rc -ne 0 ] && [ $rc -ne 77 ]; then
        echo "--- the demo's terminal:"
        tail -n 40 "$work/demo.out" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit $rc
}
trap cleanup EXIT

for tool in socat telnet expect; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
for program in gateway/gateway testsupport/hartsim demo/scripts/hartpoll standins/zkreboot; do
    [ -e "$build_dir/$program" ] || fail "$build_dir/$program is not built"
done

# The tree: the scripts and the demo as they are, set-up and build steps that do
# nothing, and the build.
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/build" "$work/bin" "$work/tmp"
cp "$source_dir/scripts/demo.sh" "$source_dir/scripts/demo-hosts.sh" "$source_dir/scripts/field-priority.sh" "$tree/scripts/"
cp -r "$source_dir/demo" "$tree/demo"
ln -s "$build_dir" "$tree/build/native"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup.sh"
printf 'import os, sys\nos.execv("/usr/bin/python3", ["python3", "%s", "--socket=%s"] + sys.argv[1:])\n' \
    "$source_dir/scripts/demo_log.py" "$work/log" >"$tree/scripts/demo_log.py"
for tool in cmake ninja; do printf '#!/bin/sh\nexit 0\n' >"$work/bin/$tool"; chmod +x "$work/bin/$tool"; done
export PATH="$work/bin:$PATH" TMPDIR="$work/tmp"

# Moves a port of the demo to a free one in a file of the tree.
move_port() {
    local file=$1 from=$2 to=$3
    grep -q -- "$from" "$tree/$file" || fail "$file no longer has $from"
    sed -i "s/$from/$to/" "$tree/$file"
}

# Moves every port of the demo, then starts scripts/demo.sh as a terminal does: in
# a process group of its own that receives Ctrl-C, SIGINT not ignored.
start_demo() {
    rm -rf "$tree/demo/device"
    cp -r "$source_dir/demo/device" "$tree/demo/device"
    cp "$source_dir/scripts/demo-hosts.sh" "$tree/scripts/"
    local tcp_port rtu_port intercom_port tunnel_port
    free_port rshell_port
    free_port tcp_port
    free_port rtu_port
    free_port intercom_port
    free_port tunnel_port
    move_port demo/device/startup "-p=5502 " "-p=$tcp_port "
    move_port demo/device/startup "-p=5503 " "-p=$rtu_port "
    move_port demo/device/master.ini "^intercom=5504$" "intercom=$intercom_port"
    move_port demo/device/master.ini "^modemrx=5772$" "modemrx=$tunnel_port"
    move_port scripts/demo-hosts.sh "^RSHELL_PORT=50023$" "RSHELL_PORT=$rshell_port"
    move_port scripts/demo-hosts.sh "^INTERCOM_PORT=5504$" "INTERCOM_PORT=$intercom_port"
    : >"$work/demo.out"
    KV3_RSHELL_PORT=$rshell_port start_foreground_job bash "$tree/scripts/demo.sh" >"$work/demo.out" 2>&1
    demo_pid=$!
    for _ in $(seq 300); do
        grep -q '^Log in with' "$work/demo.out" && (exec 3<>"/dev/tcp/127.0.0.1/$rshell_port") 2>/dev/null && break
        kill -0 "$demo_pid" 2>/dev/null || fail "demo.sh ended"
        sleep 0.1
    done
    (exec 3<>"/dev/tcp/127.0.0.1/$rshell_port") 2>/dev/null || fail "the demo's gateway does not serve its remote shell"
    runs=("$work"/tmp/kv3demo.*)
    [ ${#runs[@]} = 1 ] && [ -d "${runs[0]}" ] || fail "no one run directory of demo.sh in $work/tmp: ${runs[*]}"
    run=${runs[0]}
}

# Ctrl-C: the demo ends at once, and every process of its run with it.
end_demo() {
    ctrl_c "$demo_pid" "$work"
    demo_pid=""
    rm -rf "$run"
}

hosts() {
    bash "$tree/scripts/demo-hosts.sh" "$run" >/dev/null
}

# Without a restart: the table made twice, one Ctrl-C ends everything.
start_demo
hosts
hosts
[ "$(cat "$run/hosts/127.0.0.1/gateway.pid")" = "$(cat "$run/gateway.pid")" ] \
    || fail "the host table does not record the demo's gateway"
end_demo
! grep -q "restarted by zkreboot" "$work/demo.out" || fail "demo.sh took its own gateway for a restarted one"
echo "ok: without a restart, one Ctrl-C ends the demo and its gateway"

# The table made, the gateway restarted by zkreboot (the demo's own stopped), the
# table made again: it keeps the restarted gateway, and one Ctrl-C ends it too.
start_demo
hosts
out=$(KV3_HOSTS="$run/hosts" "$build_dir/standins/zkreboot" 127.0.0.1 -s=60 -w -a=1 2>&1) \
    || fail "zkreboot: $out"
record=$(cat "$run/hosts/127.0.0.1/gateway.pid")
[ "$record" != "$(cat "$run/gateway.pid")" ] || fail "zkreboot recorded no new gateway"
for _ in $(seq 100); do grep -q "restarted by zkreboot" "$work/demo.out" && break; sleep 0.1; done
grep -q "restarted by zkreboot" "$work/demo.out" || fail "demo.sh does not follow the restarted gateway"
hosts
[ "$(cat "$run/hosts/127.0.0.1/gateway.pid")" = "$record" ] \
    || fail "demo-hosts.sh replaced the restarted gateway's record with the demo's first one"
(exec 3<>"/dev/tcp/127.0.0.1/$rshell_port") 2>/dev/null || fail "the restarted gateway does not serve"
end_demo
echo "ok: after a restart by zkreboot and the table made again, one Ctrl-C ends the demo and the restarted gateway"

# "More service apps": `xml &` fails on the demo, and an app started with & that
# fails stops the whole gateway, its supervising process left blinking the LED: the
# demo's terminal says so, with the worker's status and what it means, as the
# README's table does; one Ctrl-C still ends it all.
readme=$source_dir/README.md
xml_row=$(grep '^| `xml &` |' "$readme") || fail "the README's table has no row for xml &"
# (The gateway's log lines, which give the status, go to this machine's log, not to
# the test's listener.)
stopped='The gateway has stopped: its worker process ended with '
for claim in 'Cannot find tag [L0D0:PVDVCODE]' "$stopped"; do
    grep -qF -- "$claim" <<<"$xml_row" || fail "the README's row of xml & no longer says: $claim"
done
start_demo
DEMO_SHELL="$source_dir/testsupport/demo_shell.exp" RSHELL_PORT=$rshell_port expect <<'EXP' || fail "telnet: xml &"
source $env(DEMO_SHELL)
login $env(RSHELL_PORT)
send "xml &\r"
want "rshell: "
EXP
for _ in $(seq 600); do grep -qF "The gateway has stopped" "$work/demo.out" && break; sleep 0.1; done
grep -qF "$stopped" "$work/demo.out" || fail "the demo's terminal does not say the gateway has stopped"
grep -qF 'Cannot find tag [L0D0:PVDVCODE]' "$work/demo.out" || fail "the demo's terminal does not show why xml failed"
! (exec 3<>"/dev/tcp/127.0.0.1/$rshell_port") 2>/dev/null || fail "the stopped gateway still serves its remote shell"
end_demo
echo "ok: xml & on the demo stops the gateway, the demo's terminal says so, and one Ctrl-C ends the demo"
echo "demo Ctrl-C: all passed"
