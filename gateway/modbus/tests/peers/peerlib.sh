# Shared by the peer test scripts: a gateway of the test device directory run by
# the fixture program (under the cross build's emulator where there is one), on
# loopback, with its log shown when a test fails.
#
#   source peerlib.sh
#   start_serial            # optional, before start_gateway: a socat pty pair,
#                           # /dev/ttyS2 under the device root <-> $serial
#   start_gateway <fixture command...> [-- <fixture options...>]
#   ... $tcp_port $rtu_port ...
#   stop_gateway            # optional: ends it, so that another can be started
#
# A script that cannot run here calls skip: it exits 77 to be counted as skipped,
# or fails where every test must run (KV3_NO_SKIP=1, set by scripts/test.sh).

set -euo pipefail

peers_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$peers_dir/../../../../testsupport/peer.sh"
work=$(mktemp -d /tmp/kv3mbpeer.XXXXXX)
fixture_pid=""
socat_pid=""
extra_pids=()
serial=""
tcp_port=""
rtu_port=""

peer_cleanup() {
    local rc=$?
    if [ -n "$fixture_pid" ]; then kill "$fixture_pid" 2>/dev/null || true; wait "$fixture_pid" 2>/dev/null || true; fi
    for pid in "${extra_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    if [ -n "$socat_pid" ]; then kill "$socat_pid" 2>/dev/null || true; wait "$socat_pid" 2>/dev/null || true; fi
    if [ $rc -ne 0 ] && [ $rc -ne 77 ] && [ -f "$work/device/fixture.log" ]; then
        echo "--- the gateway's log (last lines):"
        tail -n 30 "$work/device/fixture.log"
    fi
    rm -rf "$work"
    exit $rc
}
trap peer_cleanup EXIT

# Debian's python3 with the modules the pymodbus masters use, or a skip.
need_pymodbus() {
    local why
    why=$(/usr/bin/python3 -c "from pymodbus.client import ModbusSerialClient, ModbusTcpClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer" 2>&1) ||
        skip "python3-pymodbus cannot be used (install python3-pymodbus and python3-serial-asyncio): ${why##*$'\n'}"
}

mkdir -p "$work/root/dev" "$work/root/sys/class/gpio/gpio68" "$work/root/sys/class/gpio/gpio69"
for f in export unexport gpio68/direction gpio68/value gpio69/direction gpio69/value; do
    : > "$work/root/sys/class/gpio/$f"
done
cp -r "$peers_dir/device" "$work/device"
export KV3_ROOT="$work/root" KV3_LISTEN_HOST=127.0.0.1

start_serial() {
    serial="$work/serial"
    socat pty,rawer,link="$work/root/dev/ttyS2" pty,rawer,link="$serial" &
    socat_pid=$!
    # However long a busy machine takes, while socat runs.
    until [ -e "$work/root/dev/ttyS2" ] && [ -e "$serial" ]; do
        kill -0 "$socat_pid" 2>/dev/null || fail "socat made no pty pair"
        sleep 0.05
    done
}

start_gateway() {
    local cmd=() opts=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmd+=("$1"); shift; done
    if [ $# -gt 0 ]; then shift; opts=("$@"); fi
    if [ -z "$serial" ]; then
        # No port for the RTU slave: it is not configured to run.
        sed -i 's/^MODE=1$/MODE=0/' "$work/device/master.ini"
    fi
    # Emptied here, before the start: the started program's own redirection may come
    # after the first look, which would then read the previous gateway's ports.
    : > "$work/fixture.out"
    "${cmd[@]}" "$work/device" "${opts[@]}" > "$work/fixture.out" 2>&1 &
    fixture_pid=$!
    local line
    for _ in $(seq 600); do
        line=$(grep -m 1 '^PORTS ' "$work/fixture.out" 2>/dev/null) || line=""
        if [ -n "$line" ]; then
            read -r _ tcp_port rtu_port <<<"$line"
            echo "gateway: Modbus TCP on $tcp_port, RTU over TCP on $rtu_port"
            return 0
        fi
        kill -0 "$fixture_pid" 2>/dev/null || { cat "$work/fixture.out"; fail "the gateway ended"; }
        sleep 0.1
    done
    fail "the gateway did not start"
}

stop_gateway() {
    kill "$fixture_pid" 2>/dev/null || true
    wait "$fixture_pid" 2>/dev/null || true
    fixture_pid=""
}
