# scripts/demo.sh as a user runs it, for the peer test scripts (bash, after
# peer.sh): from a copy of the tree whose set-up and build steps do nothing (this
# build is made) and whose log listener takes a log socket of the test's own (not
# this machine's /dev/log), with the demo's fixed ports moved to free loopback ones
# and its run directory made under the test's temporary directory.
#
#   source <source dir>/testsupport/peer.sh
#   source <source dir>/testsupport/demo_tree.sh
#   demo_tree <source dir> <build dir> <work dir>
#   start_demo [<command prefix>...]
#   await_start_up <gateway output>
#
# demo_tree makes the tree once (<work dir>/tree), and puts its stand-ins of cmake
# and ninja first on PATH and TMPDIR under <work dir>. start_demo starts the demo
# as a terminal does (in a process group of its own that receives Ctrl-C), under
# the prefix given (taskset -c 4,5), on fresh ports and a fresh copy of the demo's
# device directory, and waits until its gateway serves the remote shell and has run
# its start-up script (a login comes before that as soon as the remote shell
# serves, when the tags are not loaded yet). It sets demo_pid, run (the demo's run
# directory), rshell_port and intercom_port; the demo's terminal is
# <work dir>/demo.out. await_start_up waits so for a gateway that zkreboot
# restarted, whose output is its gateway.log.

demo_tree() {
    demo_source=$1
    demo_build=$2
    demo_work=$3
    tree=$demo_work/tree
    for program in gateway/gateway testsupport/hartsim demo/scripts/hartpoll standins/zkreboot; do
        [ -e "$demo_build/$program" ] || fail "$demo_build/$program is not built"
    done
    mkdir -p "$tree/scripts" "$tree/build" "$demo_work/bin" "$demo_work/tmp"
    cp "$demo_source/scripts/demo.sh" "$demo_source/scripts/demo-hosts.sh" "$demo_source/scripts/field-priority.sh" \
        "$tree/scripts/"
    cp -r "$demo_source/demo" "$tree/demo"
    ln -s "$demo_build" "$tree/build/native"
    printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup.sh"
    printf 'import os, sys\nos.execv("/usr/bin/python3", ["python3", "%s", "--socket=%s"] + sys.argv[1:])\n' \
        "$demo_source/scripts/demo_log.py" "$demo_work/log" >"$tree/scripts/demo_log.py"
    for tool in cmake ninja; do
        printf '#!/bin/sh\nexit 0\n' >"$demo_work/bin/$tool"
        chmod +x "$demo_work/bin/$tool"
    done
    export PATH="$demo_work/bin:$PATH" TMPDIR="$demo_work/tmp"
}

# Moves a port of the demo to a free one in a file of the tree.
_move_port() {
    local file=$1 from=$2 to=$3
    grep -q -- "$from" "$tree/$file" || fail "$file no longer has $from"
    sed -i "s/$from/$to/" "$tree/$file"
}

# Waits up to a minute until a gateway's output (the demo's terminal, or the
# gateway.log of one that zkreboot restarted) shows the start-up script's last line
# and the prompt after it.
#   await_start_up <output>
_started_up() {
    local last
    last=$(grep -v '^[[:space:]]*$' "$tree/demo/device/startup" | tail -n 1)
    awk -v last="$last" 'index($0, ".rshell: " last) { seen = 1; next }
                         seen && /^[0-9]+\.rshell: \r?$/ { found = 1 } END { exit !found }' "$1"
}
await_start_up() {
    for _ in $(seq 600); do
        _started_up "$1" && return 0
        sleep 0.1
    done
    fail "the gateway did not run its start-up script within a minute: $(tail -n 5 "$1")"
}

start_demo() {
    rm -rf "$tree/demo/device"
    cp -r "$demo_source/demo/device" "$tree/demo/device"
    cp "$demo_source/scripts/demo-hosts.sh" "$tree/scripts/"
    local tcp_port rtu_port tunnel_port runs
    free_port rshell_port
    free_port tcp_port
    free_port rtu_port
    free_port intercom_port
    free_port tunnel_port
    _move_port demo/device/startup "-p=5502 " "-p=$tcp_port "
    _move_port demo/device/startup "-p=5503 " "-p=$rtu_port "
    _move_port demo/device/master.ini "^intercom=5504$" "intercom=$intercom_port"
    _move_port demo/device/master.ini "^modemrx=5772$" "modemrx=$tunnel_port"
    _move_port scripts/demo-hosts.sh "^RSHELL_PORT=50023$" "RSHELL_PORT=$rshell_port"
    _move_port scripts/demo-hosts.sh "^INTERCOM_PORT=5504$" "INTERCOM_PORT=$intercom_port"
    : >"$demo_work/demo.out"
    KV3_RSHELL_PORT=$rshell_port start_foreground_job "$@" bash "$tree/scripts/demo.sh" >"$demo_work/demo.out" 2>&1
    demo_pid=$!
    for _ in $(seq 300); do
        grep -q '^Log in with' "$demo_work/demo.out" && (exec 3<>"/dev/tcp/127.0.0.1/$rshell_port") 2>/dev/null && break
        kill -0 "$demo_pid" 2>/dev/null || fail "demo.sh ended"
        sleep 0.1
    done
    (exec 3<>"/dev/tcp/127.0.0.1/$rshell_port") 2>/dev/null || fail "the demo's gateway does not serve its remote shell"
    await_start_up "$demo_work/demo.out"
    runs=("$demo_work"/tmp/kv3demo.*)
    [ ${#runs[@]} = 1 ] && [ -d "${runs[0]}" ] || fail "no one run directory of demo.sh in $demo_work/tmp: ${runs[*]}"
    run=${runs[0]}
}
