#!/usr/bin/env bash
# tshark decodes the gateway's traffic captured on loopback: Modbus/TCP from the
# libmodbus master (exceptions 1 to 3 among it) and RTU frames inside TCP from
# pymodbus, with no malformed packet and every RTU CRC good.
#
#   tshark_peer.sh <mb_libmodbus_client> <fixture command...>
client=$1
shift
source "$(dirname "$0")/peerlib.sh"
command -v tshark >/dev/null || skip "tshark is not installed"
python=/usr/bin/python3
need_pymodbus

start_gateway "$@"
pcap="$work/modbus.pcap"
tshark -i lo -f "tcp port $tcp_port or tcp port $rtu_port" -w "$pcap" > "$work/tshark.out" 2>&1 &
extra_pids+=($!)
# tshark says "Capturing on" before its capture process has even started. That
# process opens the interface with its filter first, then writes the file's header.
for _ in $(seq 600); do
    [ -s "$pcap" ] && break
    if ! kill -0 "${extra_pids[0]}" 2>/dev/null; then
        cat "$work/tshark.out"
        skip "tshark cannot capture on loopback here"
    fi
    sleep 0.1
done
[ -s "$pcap" ] || fail "tshark did not start capturing"

"$client" check 127.0.0.1 "$tcp_port" > "$work/client.out" || { cat "$work/client.out"; fail "libmodbus master"; }
"$python" "$peers_dir/pymodbus_peer.py" rtu-tcp "$rtu_port" > "$work/pymodbus.out" ||
    { cat "$work/pymodbus.out"; fail "pymodbus master"; }
# A last connection, opened and closed: once the file holds its end, it holds every
# packet the masters sent before it, however far behind the capture ran.
last_port=$("$python" -c 'import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
print(s.getsockname()[1])
s.close()' "$tcp_port")
# (A file still being written ends in a cut packet, which tshark reports as an error.)
captured_last() {
    [ -n "$(tshark -r "$pcap" -Y "tcp.port == $last_port && tcp.flags.fin == 1" 2>/dev/null || true)" ]
}
for _ in $(seq 600); do
    captured_last && break
    sleep 0.1
done
captured_last || fail "the capture never held the last connection's end"
kill -INT "${extra_pids[0]}"
wait "${extra_pids[0]}" || true
extra_pids=()

# The slave's ports as the dissectors' own, so that requests and replies are told
# apart by them.
decode() {
    tshark -r "$pcap" -o "mbtcp.tcp.port:$tcp_port" -o "mbrtu.tcp.port:$rtu_port" -o mbrtu.crc_verification:TRUE \
        "$@" 2>/dev/null
}
replies="tcp.srcport == $tcp_port || tcp.srcport == $rtu_port"
# Every count in one pass over the capture: each run of tshark loads all its
# dissectors first, and a run for each count took minutes on a loaded machine.
filters=(mbtcp mbrtu "_ws.malformed && ($replies)" _ws.malformed "mbrtu.crc16.incorrect || mbrtu.crc16.status != 1"
         "mbrtu.crc16.status == 1" "mbtcp && modbus.exception_code == 1" "mbtcp && modbus.exception_code == 2"
         "mbtcp && modbus.exception_code == 3" mbtcp.cannot_classify "mbtcp && modbus.request_frame"
         "mbrtu && modbus.request_frame")
stat=$(IFS=,; echo "io,stat,0,${filters[*]}")
# The statistics' one row, an interval over the whole capture: "| 0.000 <> 2.189 | 92 |
# 7312 | 90 | ...", the frames and bytes of each filter in turn.
row=$(decode -q -z "$stat" | grep '<>') || fail "tshark gave no statistics of the capture"
declare -A frames
for (( i = 0; i < ${#filters[@]}; i++ )); do
    frames[${filters[$i]}]=$(awk -F'|' -v col=$(( 2 * i + 3 )) '{ gsub(/ /, "", $col); print $col }' <<<"$row")
done
count() {
    [ -n "${frames[$1]:-}" ] || fail "no count of $1"
    echo "${frames[$1]}"
}

tcp=$(count mbtcp)
rtu=$(count mbrtu)
echo "decoded: $tcp Modbus/TCP and $rtu Modbus RTU packets"
[ "$tcp" -ge 40 ] || fail "too few Modbus/TCP packets: $tcp"
[ "$rtu" -ge 40 ] || fail "too few Modbus RTU packets: $rtu"
# Nothing the gateway sent is malformed. Of the masters' requests only the one
# that the libmodbus master garbles on purpose (a write of 2 registers with a byte
# count of 5, answered with exception 3) is.
malformed=$(count "_ws.malformed && ($replies)")
[ "$malformed" -eq 0 ] || { decode -Y "_ws.malformed && ($replies)"; fail "$malformed malformed replies"; }
malformed=$(count "_ws.malformed")
[ "$malformed" -le 1 ] || { decode -Y _ws.malformed; fail "$malformed malformed requests"; }
bad=$(count "mbrtu.crc16.incorrect || mbrtu.crc16.status != 1")
[ "$bad" -eq 0 ] || { decode -Y "mbrtu.crc16.incorrect || mbrtu.crc16.status != 1" -V | head -60; fail "$bad bad CRCs"; }
good=$(count "mbrtu.crc16.status == 1")
[ "$good" -eq "$rtu" ] || fail "only $good of $rtu RTU CRCs checked good"
for code in 1 2 3; do
    [ "$(count "mbtcp && modbus.exception_code == $code")" -ge 1 ] || fail "no exception $code decoded"
done
[ "$(count "mbtcp.cannot_classify")" -eq 0 ] || fail "packets neither request nor reply"
# Each reply matches its request (same transaction, function and unit).
[ "$(count "mbtcp && modbus.request_frame")" -ge 20 ] || fail "replies not matched with requests"
[ "$(count "mbrtu && modbus.request_frame")" -ge 20 ] || fail "RTU replies not matched with requests"
echo "tshark: all passed"
