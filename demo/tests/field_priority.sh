#!/usr/bin/env bash
# The demo's HART loop beside real-time work of the machine: scripts/demo.sh on two
# CPUs, with a SCHED_RR busy loop at 45 (below the gateway's apps, 50) on each of
# them for a while. The simulated field device and its line, as the demo starts
# them, stand for hardware: no command of those the polling script runs meanwhile
# fails and the device stays on line (L0D0:ERRORCOUNT as it was, L0D0:ONLINE 1). At
# normal time-sharing they would wait behind the busy loops while the gateway's
# HART apps time out, and commands fail (the driver's retries hide most of it, so
# the test first checks that the device and its line run above every thread of the
# gateway). A single late answer, which a retry covers, is only told: the kernel's
# own work that carries a pseudo-terminal's bytes runs at normal time-sharing
# wherever it may, beside whatever else the machine does.
#
#   field_priority.sh <source dir> <build dir>
#
# The busy loops need the right to real-time scheduling (CI runs as root); without
# it the test is skipped, or fails where every test must run (KV3_NO_SKIP=1). They
# take the two CPUs from every process at normal time-sharing, so the test runs
# alone (RUN_SERIAL); each ends by itself after its time, and with the test.
set -euo pipefail

source_dir=$1
build_dir=$2
source "$source_dir/testsupport/peer.sh"
source "$source_dir/testsupport/demo_tree.sh"
# Seconds of busy loops: the polling script runs a transaction a second.
busy_seconds=30
least_transactions=20
work=$(mktemp -d /tmp/kv3fieldprio.XXXXXX)
demo_pid=""
busy=()

cleanup() {
    local rc=$? pid
    for pid in "${busy[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    if [ -n "$demo_pid" ]; then kill -KILL -- "-$demo_pid" 2>/dev/null || true; fi
    for pid in $(processes_naming "$work"); do kill -KILL "$pid" 2>/dev/null || true; done
    if [ $rc -ne 0 ] && [ $rc -ne 77 ]; then
        echo "--- the demo's terminal:"
        tail -n 20 "$work/demo.out" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit $rc
}
trap cleanup EXIT

command -v socat >/dev/null || skip "socat is not installed"
chrt -r 45 true 2>/dev/null || skip "no right to real-time scheduling"
[ -x "$build_dir/intercom/pointfetch" ] || fail "$build_dir/intercom/pointfetch is not built"
# Two CPUs of those the test may run on.
cpus=$(/usr/bin/python3 -c 'import os; print(",".join(str(c) for c in sorted(os.sched_getaffinity(0))[-2:]))')

demo_tree "$source_dir" "$build_dir" "$work"
start_demo taskset -c "$cpus"

# A thread's scheduling policy and real-time priority, from its stat (fields 41 and
# 40; the name before them may hold blanks).
scheduling() {
    local stat fields
    stat=$(<"$1") || return 1
    read -r -a fields <<<"${stat##*) }"
    echo "${fields[38]} ${fields[37]}"
}
# What the demo started on the gateway's HART port (socat, hartsim: they name the
# line's far end) runs under a real-time policy above every thread of the gateway
# (its processes have the demo's device directory in their environment).
field=$(processes_naming "$run/field")
gateway=$(processes_naming "KV3_DIR=$run/device")
[ -n "$field" ] && [ -n "$gateway" ] || fail "no field device ($field) or gateway ($gateway) of the demo found"
highest=0
for stat in $(for pid in $gateway; do echo /proc/"$pid"/task/*/stat; done); do
    read -r policy priority < <(scheduling "$stat") || continue
    [ "$priority" -gt "$highest" ] && highest=$priority
done
for pid in $field; do
    read -r policy priority < <(scheduling "/proc/$pid/stat") || continue
    [ "$policy" != 0 ] && [ "$priority" -gt "$highest" ] ||
        fail "$(tr '\0' ' ' <"/proc/$pid/cmdline") runs with policy $policy at priority $priority, not above the gateway's apps ($highest)"
done

# Element n of an integer tag of the demo gateway, read over intercom (for up to a
# minute, while the gateway's connections wait for the CPU); the script ends when
# it cannot be read.
element() {
    local out value=""
    for _ in $(seq 600); do
        out=$(KV3_INTERCOM_PORT=$intercom_port "$build_dir/intercom/pointfetch" 127.0.0.1 "$1" 2>/dev/null) || true
        value=$(sed -n "s/^$1 = //p" <<<"$out" | cut -d, -f$(($2 + 1)) | tr -d ' ')
        [[ $value =~ ^-?[0-9]+$ ]] && { echo "$value"; return 0; }
        sleep 0.1
    done
    echo "FAIL: $1 cannot be read: $out" >&2
    return 1
}
# Elements of the driver's counters: the transactions it ran, and those whose
# reply did not begin within its response time-out.
transactions() { element L0:THDHARTDRVDIAG 19; }
timeouts() { element L0:THDHARTDRVDIAG 22; }

# The polling under way, the device on line.
for _ in $(seq 600); do
    before=$(transactions)
    [ "$before" -ge 3 ] && break
    sleep 0.1
done
[ "$before" -ge 3 ] || fail "the polling ran $before transactions within a minute"
online=$(element L0D0:ONLINE 0)
[ "$online" = 1 ] || fail "the demo's field device is not on line before the busy loops"
errors=$(element L0D0:ERRORCOUNT 0)
unanswered=$(timeouts)
before=$(transactions)

for cpu in ${cpus//,/ }; do
    chrt -r 45 taskset -c "$cpu" bash -c 'end=$((SECONDS + $1)); while [ $SECONDS -lt $end ]; do :; done' \
        busy "$busy_seconds" &
    busy+=($!)
done
for pid in "${busy[@]}"; do wait "$pid" || true; done
busy=()

# What the busy loops' time saw.
after=$(transactions)
late=$(timeouts)
failed=$(element L0D0:ERRORCOUNT 0)
online=$(element L0D0:ONLINE 0)
ran=$((after - before))
late=$((late - unanswered))
failed=$((failed - errors))
outcome="$late of $ran transactions had no answer within the response time-out, $failed commands failed"
[ $ran -ge $least_transactions ] || fail "the polling ran only $ran transactions in $busy_seconds s of busy loops: $outcome"
[ $failed = 0 ] || fail "beside the busy loops, $outcome"
[ "$online" = 1 ] || fail "the demo's field device is off line after the busy loops: $outcome"
echo "ok: beside SCHED_RR 45 busy loops on CPUs $cpus, $outcome"

ctrl_c "$demo_pid" "$work"
demo_pid=""
echo "demo field priority: all passed"
