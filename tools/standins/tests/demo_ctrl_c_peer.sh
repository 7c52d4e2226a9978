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
# ones, and its run directory is made under this test's temporary directory
# (testsupport/demo_tree.sh).
set -euo pipefail

source_dir=$1
build_dir=$2
source "$source_dir/testsupport/peer.sh"
source "$source_dir/testsupport/demo_tree.sh"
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
demo_tree "$source_dir" "$build_dir" "$work"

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
# demo's terminal says so, as the README's table does, and where the app's own line
# and its result are: above, for the demo's own gateway, whose output the terminal
# shows; in the restarted gateway's gateway.log, which the terminal names, after a
# restart by zkreboot. One Ctrl-C still ends it all.
# (The gateway's log lines, which give the status and the app's result, go to this
# machine's log, not to the test's listener: demo_terminal shows them.)
readme=$source_dir/README.md
xml_row=$(grep '^| `xml &` |' "$readme") || fail "the README's table has no row for xml &"
stopped='The gateway has stopped: its worker process ended with '
cannot='Cannot find tag [L0D0:PVDVCODE]'
for claim in "$cannot" 'xml: Terminated [49]' "$stopped" 'below the app'"'"'s line' \
    '`<run>/hosts/127.0.0.1/gateway.log`, which the message names'; do
    grep -qF -- "$claim" <<<"$xml_row" || fail "the README's row of xml & no longer says: $claim"
done
for gateway in own restarted; do
    start_demo
    output=$work/demo.out
    if [ $gateway = restarted ]; then
        hosts
        out=$(KV3_HOSTS="$run/hosts" "$build_dir/standins/zkreboot" 127.0.0.1 -s=60 -w -a=1 2>&1) \
            || fail "zkreboot: $out"
        output=$run/hosts/127.0.0.1/gateway.log
        await_start_up "$output"
    fi
    DEMO_SHELL="$source_dir/testsupport/demo_shell.exp" RSHELL_PORT=$rshell_port expect <<'EXP' \
        || fail "telnet: xml & on the $gateway gateway"
source $env(DEMO_SHELL)
login $env(RSHELL_PORT)
send "xml &\r"
# The next prompt, or the end of the connection: the gateway stops at once.
expect {
    -re "rshell: " {}
    eof {}
    timeout { exit 1 }
}
EXP
    for _ in $(seq 600); do grep -qF "The gateway has stopped" "$work/demo.out" && break; sleep 0.1; done
    told=$(grep -F "$stopped" "$work/demo.out") || fail "the demo's terminal does not say the $gateway gateway has stopped"
    if [ $gateway = own ]; then
        grep -qF "as the lines above say" <<<"$told" || fail "the terminal does not point above: $told"
        sed -n "/$stopped/q;p" "$work/demo.out" | grep -qF "$cannot" \
            || fail "the demo's terminal does not show why xml failed above its word"
    else
        grep -qF "as the lines of its output $output say" <<<"$told" \
            || fail "the terminal does not name the restarted gateway's output: $told"
    fi
    grep -qF "$cannot" "$output" || fail "the $gateway gateway's output does not show why xml failed"
    ! (exec 3<>"/dev/tcp/127.0.0.1/$rshell_port") 2>/dev/null || fail "the stopped gateway still serves its remote shell"
    end_demo
    echo "ok: xml & on the demo's $gateway gateway stops it, the demo's terminal says so and where its lines are," \
        "and one Ctrl-C ends the demo"
done
echo "demo Ctrl-C: all passed"
