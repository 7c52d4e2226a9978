#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the gateway and runs it on a copy of the demo
# device directory, with its network services on loopback. Log in with
#   telnet 127.0.0.1 50023      (user engineer, password demo)
# and stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/native gateway pointfetch pointwatch demo_scripts hartsim zkvsp loopscan

run=$(mktemp -d "${TMPDIR:-/tmp}/kv3demo.XXXXXX")
cp -r demo/device "$run/device"
cp build/native/demo/scripts/hartpoll "$run/device/"
# A fake sysfs tree takes the status LED.
mkdir -p "$run/root/sys/class/gpio/gpio72"
touch "$run/root/sys/class/gpio/export" "$run/root/sys/class/gpio/gpio72/direction" \
      "$run/root/sys/class/gpio/gpio72/value"

# gatewaysetup's Configure and Reboot, and netlocator's Reboot, restart the gateway
# through zkreboot (on the host table of scripts/demo-hosts.sh), which records the
# gateway it started here: "<pid> <start time>", a process that leads a group of its
# own. Ctrl-C ends it with the demo.
restarted="$run/hosts/127.0.0.1/gateway.pid"
# The gateway the record names, while that very process runs: its process id.
restarted_gateway() {
    local pid="" start="" stat fields
    read -r pid start 2>/dev/null <"$restarted" || [ -n "$pid" ] || return 1
    [[ $pid =~ ^[0-9]+$ ]] && stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
    # After the name: the state, the parent, the group, ... and, 20th, the start time.
    read -r -a fields <<<"${stat##*) }"
    [ "${fields[0]}" != Z ] && [ "${fields[2]}" = "$pid" ] && [ "${fields[19]:-}" = "$start" ] && echo "$pid"
}
stop_restarted() {
    local pid
    pid=$(restarted_gateway) || return 0
    kill -TERM -- "-$pid" 2>/dev/null || true
    for _ in $(seq 50); do restarted_gateway >/dev/null || return 0; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
}

# The gateway logs to the system log. Without a log daemon its lines would go
# nowhere: a listener then takes the log socket for the demo's run and shows them.
# The gateway's own output reaches this terminal through the listener too (the
# FIFO console), which keeps a log line from breaking into one of its lines. The
# listener also says when a gateway has stopped: its worker process ended, and its
# supervising process, as on the device, only blinks the status LED; for a gateway
# that zkreboot restarted, whose output goes to its gateway.log, it names that file.
listener=""
field_pids=()
cleanup() {
    stop_restarted
    if [ -n "$listener" ]; then kill "$listener" 2>/dev/null || true; wait "$listener" 2>/dev/null || true; fi
    for pid in "${field_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
mkfifo "$run/console"
/usr/bin/python3 scripts/demo_log.py "$run/log.ready" "$run/console" "$run/gateway.pid" \
    "$restarted" --output="$run/hosts/127.0.0.1/gateway.log" &
listener=$!
# However long a busy machine takes, while the listener runs.
until [ -s "$run/log.ready" ] || ! kill -0 "$listener" 2>/dev/null; do sleep 0.05; done
console="$run/console"
if [ -s "$run/log.ready" ]; then cat "$run/log.ready"; else console=/dev/stdout; fi

# The HART loop: the simulated field device (demo/field-device.txt) and a HART
# multiplexer (demo/multiplexer.txt) on one end of a pseudo-terminal pair whose
# other end is the gateway's HART port /dev/ttyS1. They stand for hardware: where
# the right is had, they run above the gateway's apps (scripts/field-priority.sh),
# so that no real-time work of the machine delays the device's answers.
source scripts/field-priority.sh
mkdir -p "$run/root/dev"
"${field_priority[@]}" socat pty,rawer,link="$run/root/dev/ttyS1" pty,rawer,link="$run/field" &
field_pids+=($!)
until [ -e "$run/root/dev/ttyS1" ] && [ -e "$run/field" ]; do
    kill -0 "${field_pids[0]}" 2>/dev/null || { echo "socat made no pseudo-terminal pair" >&2; exit 1; }
    sleep 0.05
done
"${field_priority[@]}" build/native/testsupport/hartsim --device=demo/field-device.txt \
    --multiplexer=demo/multiplexer.txt "$run/field" >"$run/hartsim.log" 2>&1 &
field_pids+=($!)

echo "Run directory: $run (the device directory: $run/device)"
echo "HART field device: build/native/testsupport/hartsim on $run/field (its output: $run/hartsim.log)"
echo "Log in with: telnet 127.0.0.1 50023   (user engineer, password demo); Ctrl-C stops the gateway."
echo "Read tags with: KV3_INTERCOM_PORT=5504 build/native/intercom/pointfetch 127.0.0.1 L0D0:PV"
# The modem tunnel (port 5772) takes a PC from the subnet of its local interface:
# here the loopback one.
export KV3_DIR="$run/device" KV3_ROOT="$run/root" KV3_LISTEN_HOST=127.0.0.1 KV3_LOCAL_INTERFACE=lo
# Ctrl-C reaches the gateway and this script together: the gateway ends, and so
# does the demo, whatever runs then.
interrupted=""
trap 'interrupted=1' INT
status=0
# The gateway's record, as zkreboot writes one: the process id and its start time
# (the 22nd field of its stat; the name before it is "(bash)").
bash -c 'read -r -a f <<<"$(</proc/$$/stat)"; echo "$$ ${f[21]}" > "$1"; exec build/native/gateway/gateway' \
    gateway "$run/gateway.pid" >"$console" 2>&1 || status=$?
# Ended otherwise, by zkreboot, the gateway runs on restarted: the demo follows it
# (through the restart itself) until Ctrl-C, or until no gateway has run for 10 s.
announced=""
idle=0
while [ -z "$interrupted" ] && [ -d "$run/hosts" ] && [ $idle -lt 20 ]; do
    if restarted_gateway >/dev/null; then
        idle=0
        if [ -z "$announced" ]; then
            echo "The gateway was restarted by zkreboot; Ctrl-C ends the demo."
            echo "Its output: $run/hosts/127.0.0.1/gateway.log"
            announced=1
        fi
    else
        idle=$((idle + 1))
    fi
    sleep 0.5
done
exit $status
