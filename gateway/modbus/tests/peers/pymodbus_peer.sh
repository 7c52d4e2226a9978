#!/usr/bin/env bash
# pymodbus (Debian's python3-pymodbus, under /usr/bin/python3) against the gateway:
# Modbus TCP and RTU over TCP behind the inet daemons, RTU on a socat
# pseudo-terminal pair against the serial slave, then the connection cap and
# stalled clients against a gateway with short idle and request limits.
#
#   pymodbus_peer.sh <fixture command...>
source "$(dirname "$0")/peerlib.sh"
python=/usr/bin/python3
need_pymodbus

start_serial
start_gateway "$@" -- -idle=20000 -request=20000
"$python" "$peers_dir/pymodbus_peer.py" tcp "$tcp_port" || fail "pymodbus over Modbus TCP"
"$python" "$peers_dir/pymodbus_peer.py" rtu-tcp "$rtu_port" || fail "pymodbus over RTU over TCP"
"$python" "$peers_dir/pymodbus_peer.py" serial "$serial" || fail "pymodbus over RTU on a serial line"
"$python" "$peers_dir/pymodbus_peer.py" cap "$tcp_port" "$rtu_port" || fail "connection cap and stalled clients"
echo "pymodbus: all passed"
