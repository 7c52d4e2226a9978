#!/usr/bin/env bash
# pymodbus (Debian's python3-pymodbus, under /usr/bin/python3) against the gateway:
# Modbus TCP and RTU over TCP behind the inet daemons, RTU on a socat
# pseudo-terminal pair against the serial slave, and stalled clients against a
# gateway with short idle and request limits; then the connection cap against a
# gateway whose limits outlast the test, so that however long a loaded machine
# takes to fill the cap, only the cap's rule closes connections.
#
#   pymodbus_peer.sh <fixture command...>
source "$(dirname "$0")/peerlib.sh"
python=/usr/bin/python3
need_pymodbus

request_limit=20000
start_serial
start_gateway "$@" -- -idle=20000 -request=$request_limit
"$python" "$peers_dir/pymodbus_peer.py" tcp "$tcp_port" || fail "pymodbus over Modbus TCP"
"$python" "$peers_dir/pymodbus_peer.py" rtu-tcp "$rtu_port" || fail "pymodbus over RTU over TCP"
"$python" "$peers_dir/pymodbus_peer.py" serial "$serial" || fail "pymodbus over RTU on a serial line"
"$python" "$peers_dir/pymodbus_peer.py" stalled "$tcp_port" "$work/device/fixture.log" "$request_limit" ||
    fail "stalled clients"
stop_gateway
start_gateway "$@" -- -idle=600000 -request=600000
"$python" "$peers_dir/pymodbus_peer.py" cap "$tcp_port" "$rtu_port" "$work/device/fixture.log" ||
    fail "connection cap"
echo "pymodbus: all passed"
