#!/usr/bin/env bash
# The README's HART-IP server lines on the demo: the gateway program on a copy of
# demo/device (its start-up as far as the HART apps), the two lines typed in the
# remote shell with Debian's telnet client, then a HART-IP client (Python's socket
# module, as a PC tool talks) opens a session over UDP and one over TCP and reads the
# gateway's identity and the demo device's identity summary. The UDP client tries
# again from a new port while the UDP instance answers nothing in its first 30 s.
#
#   demo_hartip_peer.sh <source dir> <gateway command...>
#
# The demo's fixed ports are moved to free ones. A script that cannot run here
# exits 77 to be counted as skipped, or fails where every test must run
# (KV3_NO_SKIP=1, set by scripts/test.sh).
set -euo pipefail

source_dir=$1
shift
source "$source_dir/testsupport/peer.sh"
gateway=("$@")

work=$(mktemp -d /tmp/kv3hartip.XXXXXX)
pids=()
gateway_pid=""
cleanup() {
    local rc=$?
    if [ -n "$gateway_pid" ]; then
        kill -TERM -- "-$gateway_pid" 2>/dev/null || true
        wait "$gateway_pid" 2>/dev/null || true
    fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    if [ $rc -ne 0 ] && [ $rc -ne 77 ]; then
        echo "--- the gateway's console (last lines):"
        tail -n 30 "$work/console.txt" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit $rc
}
trap cleanup EXIT

for tool in socat telnet expect setsid; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

readme=$source_dir/README.md
udp_line=$(grep -E '^    inetd -u -p=5094 hartip -u &$' "$readme" | sed 's/^    //') \
    || fail "the README no longer shows: inetd -u -p=5094 hartip -u &"
tcp_line=$(grep -E '^    inetd -p=5094 hartip &$' "$readme" | sed 's/^    //') \
    || fail "the README no longer shows: inetd -p=5094 hartip &"

# The HART port: one end of a pseudo-terminal pair (no field device is needed for
# what the gateway answers itself).
device_root "$work/root" "$work/field"

# A port free for TCP and UDP alike, in place of the README's 5094.
free_port hartip_port

# The start-up as far as the HART apps, on free ports.
cp -r "$source_dir/demo/device" "$work/device"
sed -i '/^hartdrv/q' "$work/device/startup"
grep -q '^hartdrv' "$work/device/startup" || fail "demo/device/startup no longer starts hartdrv"
free_port tcp_port
free_port rtu_port
free_port intercom_port
free_port rshell_port
sed -i -e "s/-p=5502 /-p=$tcp_port /" -e "s/-p=5503 /-p=$rtu_port /" "$work/device/startup"
sed -i -e "s/^intercom=5504$/intercom=$intercom_port/" "$work/device/master.ini"
KV3_DIR="$work/device" KV3_ROOT="$work/root" KV3_LISTEN_HOST=127.0.0.1 KV3_RSHELL_PORT=$rshell_port \
    setsid "${gateway[@]}" >"$work/console.txt" 2>&1 &
gateway_pid=$!

# The start-up script has run once the shell prompts after its last line.
started() {
    [ "$(grep -o 'rshell: ' "$work/console.txt" 2>/dev/null | wc -l)" -gt "$(wc -l <"$work/device/startup")" ]
}
for _ in $(seq 600); do
    started && break
    kill -0 "$gateway_pid" 2>/dev/null || fail "the gateway ended"
    sleep 0.1
done
started || fail "the start-up did not end"

# The README's two lines, typed in the remote shell.
UDP_LINE=${udp_line//5094/$hartip_port} TCP_LINE=${tcp_line//5094/$hartip_port} DEMO_SHELL="$source_dir/testsupport/demo_shell.exp" RSHELL_PORT=$rshell_port \
    expect <<'EXP' || fail "telnet: the README's HART-IP lines were not taken"
source $env(DEMO_SHELL)
login $env(RSHELL_PORT)
send "$env(UDP_LINE)\r"
want "rshell: "
send "$env(TCP_LINE)\r"
want "rshell: "
send "exit\r"
expect eof
EXP
echo "ok: the README's HART-IP lines typed in the remote shell"

# A HART-IP client. A UDP instance serves 30 s after its start, and TCP sessions
# only once one has: each is tried until it answers.
HARTIP_PORT=$hartip_port /usr/bin/python3 - <<'PY' || fail "no HART-IP session over UDP and TCP"
import os, socket, struct, sys, time

port = int(os.environ["HARTIP_PORT"])
server = ("127.0.0.1", port)

sequence = 0
def message(msg_id, body=b""):
    global sequence
    sequence += 1
    return struct.pack(">BBBBHH", 1, 0, msg_id, 0, sequence, 8 + len(body)) + body

def frame(command, data=b""):
    f = bytes([0x02, 0x80, command, len(data)]) + data
    check = 0
    for b in f:
        check ^= b
    return f + bytes([check])

def hart_reply(m, command):
    # The response frame of a short-frame request: delimiter 06, the address, the
    # command, the byte count, response code, device status, data, check byte.
    assert m[1] == 1 and m[8] == 0x06 and m[10] == command, m.hex()
    count = m[11]
    assert len(m) == 12 + count + 1 and struct.unpack(">H", m[6:8])[0] == len(m), m.hex()
    check = 0
    for b in m[8:]:
        check ^= b
    assert check == 0, m.hex()
    return m[12], m[14:12 + count]

def session(ask, transport):
    reply = ask(message(0, b"\x01" + struct.pack(">I", 60000)))
    assert reply[1] == 1 and reply[3] == 0 and reply[8] == 1, reply.hex()
    code, data = hart_reply(ask(message(3, frame(0))), 0)
    assert code == 0 and data[1:3] == b"\xf9\x82", data.hex()
    # The demo device's identity summary, from the tags of L0D0.
    code, data = hart_reply(ask(message(3, frame(84, b"\x00\x01"))), 84)
    assert code == 0, code
    manufacturer, device_type = struct.unpack(">HH", data[4:8])
    assert (manufacturer, device_type, data[8:11], data[11]) == (0xE0, 0xE0A5, b"\x12\x34\x56", 7), data.hex()
    assert data[12:17] == b"TT101", data.hex()
    assert ask(message(1))[1] == 1
    print("ok: a HART-IP session over", transport, "with command 0 and the demo device's command 84")

deadline = time.monotonic() + 120

def ask_udp(m):
    udp.sendto(m, server)
    return udp.recv(512)
# A client that gets no answer tries again from a new port, as a PC tool that opens
# a socket for each try does: the tries wait while the UDP instance answers nothing,
# each is answered afterwards with a session of its own, and the latest still gets
# one however many came before it.
tries = 0
while True:
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.settimeout(1)
    tries += 1
    try:
        session(ask_udp, "UDP")
        break
    except socket.timeout:
        if time.monotonic() > deadline:
            sys.exit("no answer over UDP")
    finally:
        udp.close()
print("ok: the UDP session came at try", tries, "from a new port each")

def read_exactly(s, n):
    data = b""
    while len(data) < n:
        more = s.recv(n - len(data))
        if not more:
            raise ConnectionError("closed")
        data += more
    return data

while True:
    try:
        with socket.create_connection(server, timeout=10) as tcp:
            def ask_tcp(m):
                tcp.sendall(m)
                header = read_exactly(tcp, 8)
                return header + read_exactly(tcp, struct.unpack(">H", header[6:8])[0] - 8)
            session(ask_tcp, "TCP")
        break
    except OSError:
        # Closed at once while no UDP instance has served yet.
        if time.monotonic() > deadline:
            sys.exit("no session over TCP")
        time.sleep(1)
PY
echo "demo HART-IP: all passed"
