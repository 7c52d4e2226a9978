#!/usr/bin/env bash
# The demo's HART loop as the README drives it: the gateway program on a copy of
# demo/device, the simulated field device of demo/field-device.txt on a socat
# pseudo-terminal pair, and Debian's mbpoll writing DEVNO, CMDNO and CMDEXE through
# the Modbus TCP slave and reading the result and the fresh primary variable; then
# Debian's telnet client reads the device's tags in the remote shell.
#
# Then, where the demo's polling script, pointfetch and the stand-ins of the maker's
# tools are built (KV3_DEMO_HARTPOLL, KV3_POINTFETCH and KV3_STANDINS name them), the
# whole demo as scripts/demo.sh starts it, with a fresh field device and the
# multiplexer beside it, and the README's examples against it, as a new user types
# them: the tag console programs, the remote shell, the multiplexer scan through the
# modem tunnel, and zknet2 on the state file of netlocator's example.
#
#   demo_trigger_peer.sh <source dir> <gateway command...> -- <hartsim command...>
#
# The demo's fixed ports are moved to free ones. A script that cannot run here
# exits 77 to be counted as skipped, or fails where every test must run
# (KV3_NO_SKIP=1, set by scripts/test.sh).
set -euo pipefail

source_dir=$1
shift
source "$source_dir/testsupport/peer.sh"
gateway=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do gateway+=("$1"); shift; done
shift
hartsim=("$@")

work=$(mktemp -d /tmp/kv3hartdemo.XXXXXX)
pids=()
gateway_pid=""
hartsim_pid=""

stop_gateway() {
    if [ -n "$gateway_pid" ]; then
        kill -TERM -- "-$gateway_pid" 2>/dev/null || true
        wait "$gateway_pid" 2>/dev/null || true
        gateway_pid=""
    fi
}
stop_field_device() {
    if [ -n "$hartsim_pid" ]; then
        kill "$hartsim_pid" 2>/dev/null || true
        wait "$hartsim_pid" 2>/dev/null || true
        hartsim_pid=""
    fi
}

cleanup() {
    local rc=$?
    # zkvsp's socat runs in a session of its own: zkvsp -d ends it.
    if [ -e "$work/com/zkvsp.state" ]; then
        KV3_COM_DIR="$work/com/" "$KV3_STANDINS/zkvsp" -d >/dev/null 2>&1 || true
    fi
    stop_gateway
    stop_field_device
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    if [ $rc -ne 0 ] && [ $rc -ne 77 ]; then
        echo "--- the gateway's console (last lines):"
        tail -n 30 "$work/console.txt" 2>/dev/null || true
        echo "--- the field device:"
        tail -n 10 "$work/hartsim.log" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit $rc
}
trap cleanup EXIT

for tool in socat mbpoll telnet expect setsid; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

device_root "$work/root" "$work/field"

# A field device as the demo describes it, fresh: its message and PV as at start;
# with "mux", the demo's multiplexer beside it on the loop, as scripts/demo.sh has it.
start_field_device() {
    local mux=()
    stop_field_device
    [ "${1:-}" = mux ] && mux=(--multiplexer="$source_dir/demo/multiplexer.txt")
    "${field_priority[@]}" "${hartsim[@]}" --device="$source_dir/demo/field-device.txt" "${mux[@]}" "$work/field" \
        >"$work/hartsim.log" 2>&1 &
    hartsim_pid=$!
    if [ ${#mux[@]} -gt 0 ]; then
        for _ in $(seq 100); do grep -q 'multiplexer at polling address 1,' "$work/hartsim.log" && break; sleep 0.1; done
        grep -q 'multiplexer at polling address 1,' "$work/hartsim.log" || fail "hartsim started no multiplexer"
    fi
}

# The gateway on a copy of demo/device, on free ports; with "alone", the start-up
# ends with the HART apps, so that nothing but the test triggers commands.
start_gateway() {
    rm -rf "$work/device"
    cp -r "$source_dir/demo/device" "$work/device"
    if [ "$1" = alone ]; then
        sed -i '/^hartdrv/q' "$work/device/startup"
    else
        cp "$KV3_DEMO_HARTPOLL" "$work/device/hartpoll"
    fi
    free_port tcp_port
    free_port rtu_port
    free_port intercom_port
    free_port rshell_port
    sed -i -e "s/-p=5502 /-p=$tcp_port /" -e "s/-p=5503 /-p=$rtu_port /" "$work/device/startup"
    free_port tunnel_port
    sed -i -e "s/^intercom=5504$/intercom=$intercom_port/" -e "s/^modemrx=5772$/modemrx=$tunnel_port/" \
        "$work/device/master.ini"
    grep -q "^intercom=$intercom_port$" "$work/device/master.ini" && grep -q "^modemrx=$tunnel_port$" "$work/device/master.ini" \
        || fail "demo/device/master.ini no longer has intercom=5504 and modemrx=5772"
    # The console is emptied before the start, not only by the gateway's own
    # redirection: the first look for its start-up lines must not read the previous
    # gateway's.
    : >"$work/console.txt"
    # The modem tunnel takes a PC from the subnet of its local interface: loopback's.
    KV3_DIR="$work/device" KV3_ROOT="$work/root" KV3_LISTEN_HOST=127.0.0.1 KV3_RSHELL_PORT=$rshell_port \
        KV3_LOCAL_INTERFACE=lo setsid "${gateway[@]}" >"$work/console.txt" 2>&1 &
    gateway_pid=$!
}

start_field_device
start_gateway alone

# mbpoll with PDU addresses (-0), one poll, on the Modbus TCP port.
poll() {
    mbpoll -m tcp -p "$tcp_port" -a 1 -0 -1 -o 5 "$@" 2>&1 || true
}
# The value of the one register or float that mbpoll printed.
# (a negative register shows as "65535 (-1)": the signed value is the one in
# parentheses).
value() {
    sed -n 's/^\[[0-9]*\]: *//p' | head -n 1 | tr -d '\t ' | sed 's/^.*(\(.*\))$/\1/'
}

# The start-up script has run once the shell prompts after its last line: the
# driver arms its trigger (and writes 0 into CMDEXE) only when it starts.
started() {
    [ "$(grep -o 'rshell: ' "$work/console.txt" 2>/dev/null | wc -l)" -gt "$(wc -l <"$work/device/startup")" ]
}
# Whether the gateway (its watch process or the child that runs the apps) listens
# on a TCP port of 127.0.0.1.
gateway_listens() {
    local inode pid
    for inode in $(awk -v address="$(printf '0100007F:%04X' "$1")" '$2 == address && $4 == "0A" { print $10 }' /proc/net/tcp); do
        for pid in "$gateway_pid" $(cat "/proc/$gateway_pid/task/"*/children 2>/dev/null); do
            ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF "socket:[$inode]" && return 0
        done
    done
    return 1
}
wait_started() {
    local deadline=$((SECONDS + 60)) out=""
    until started; do
        kill -0 "$gateway_pid" 2>/dev/null || fail "the gateway ended"
        [ $SECONDS -lt $deadline ] || fail "the start-up did not end"
        sleep 0.1
    done
    # MAXDEV (register 13) holds the configuration's 1 whether or not the device
    # answers: what is waited for is the Modbus TCP slave.
    deadline=$((SECONDS + 60))
    until out=$(poll -r 13 127.0.0.1) && grep -q '^\[13\]:' <<<"$out"; do
        if [ $SECONDS -ge $deadline ]; then
            gateway_listens "$tcp_port" || fail "the gateway does not listen on its Modbus TCP port $tcp_port (held by another process when it started?)"
            fail "the Modbus TCP slave does not answer: $out"
        fi
        sleep 0.1
    done
    [ "$(value <<<"$out")" = 1 ] || fail "MAXDEV is not 1: $out"
}
wait_started

# Runs a command as the README shows: DEVNO, CMDNO and 1 into CMDEXE in one write
# of registers 10 to 12, then CMDEXE read until the driver answers.
trigger() {
    local device=$1 command=$2 out result
    out=$(poll -r 10 127.0.0.1 "$device" "$command" 1)
    grep -q "Written 3 references" <<<"$out" || fail "write of DEVNO, CMDNO and CMDEXE: $out"
    local deadline=$((SECONDS + 60))
    while [ $SECONDS -lt $deadline ]; do
        result=$(poll -r 12 127.0.0.1 | value)
        [ "$result" != 1 ] && { echo "$result"; return 0; }
        sleep 0.1
    done
    fail "CMDEXE stayed 1"
}
pv() {
    poll -t 4:float -B -r 0 127.0.0.1 | value
}

[ "$(trigger 0 0)" = 0 ] || fail "command 0 did not succeed"
echo "ok: command 0"
[ "$(trigger 0 3)" = 0 ] || fail "command 3 did not succeed"
# The simulated device starts at 21.5 and adds 0.25 for each command 3 it answers; on
# a loaded machine the driver may ask again when a reply comes late, so each command
# moves PV by at least one step.
steps() {
    awk -v pv="$1" 'BEGIN { n = (pv - 21.5) / 0.25; if (n == int(n) && n >= 0) print n; else print -1 }'
}
first=$(pv)
[ "$(steps "$first")" -ge 0 ] || fail "PV after the first command 3: $first"
[ "$(trigger 0 3)" = 0 ] || fail "the second command 3 did not succeed"
second=$(pv)
[ "$(steps "$second")" -gt "$(steps "$first")" ] || fail "PV after the second command 3: $second (first $first)"
echo "ok: command 3, PV $first then $second"
[ "$(trigger 0 99)" = 0 ] || fail "a command the device has not: CMDEXE is not 0"
[ "$(trigger 5 3)" = -1 ] || fail "a device number outside the loop: CMDEXE is not -1"
echo "ok: 0 for a command the device has not, -1 for a device outside the loop"
[ "$(trigger 0 13)" = 0 ] || fail "command 13 did not succeed"

# The device's tags in the remote shell, over telnet; a write of L0D0:MSG.1 with
# the tag tool sends the message to the device (command 17), whose answer comes
# back in L0D0:MSG.
PV=$second DEMO_SHELL="$source_dir/testsupport/demo_shell.exp" RSHELL_PORT=$rshell_port expect <<'EXP' || fail "telnet: the device's tags were not read"
source $env(DEMO_SHELL)
login $env(RSHELL_PORT)
send "tag L0D0:PV\r"
expect {
    -re {\n(-?[0-9][0-9.e+-]*) *\r} { if {$expect_out(1,string) != $env(PV)} { exit 1 } }
    timeout { exit 1 }
    eof { exit 1 }
}
want "rshell: "
send "tag L0D0:TAG\r"
want {\nTT101 *\r}
want "rshell: "
send "tag -w L0D0:MSG.1 HELLO\r"
want "rshell: "
want_tag L0D0:MSG HELLO 60
send "exit\r"
expect eof
EXP
echo "ok: telnet reads L0D0:PV and L0D0:TAG, and a write of L0D0:MSG.1 reaches the device"

if [ -z "${KV3_DEMO_HARTPOLL:-}" ] || [ -z "${KV3_POINTFETCH:-}" ] || [ -z "${KV3_STANDINS:-}" ]; then
    echo "demo trigger: all passed (the demo's polling script, pointfetch and the stand-ins are not built here)"
    exit 0
fi
for tool in zkvsp loopscan zknet2; do
    [ -x "$KV3_STANDINS/$tool" ] || fail "the stand-in $tool is not built in $KV3_STANDINS"
done

# ---------------------------------------------------------------------------------
# The demo as it runs for a user: the polling script identifies the device itself,
# then triggers command 3 once a second. The README's examples, as written.
stop_gateway
start_field_device mux
start_gateway demo
wait_started

# "PV and SV as floats".
out=$(poll -t 4:float -B -r 0 -c 2 127.0.0.1)
grep -q '^\[0\]:' <<<"$out" && grep -q '^\[2\]:' <<<"$out" || fail "mbpoll of PV and SV: $out"
# The polling script keeps the trigger tags at 0, 3 and the trigger's 1 or result
# once it has identified the device.
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ]; do
    out=$(poll -r 10 -c 3 127.0.0.1)
    grep -q '^\[11\]:.*3' <<<"$out" && break
    sleep 0.1
done
grep -q '^\[10\]:.*0' <<<"$out" && grep -q '^\[11\]:.*3' <<<"$out" || fail "the polling script's trigger tags: $out"
echo "ok: README mbpoll examples (PV and SV, the trigger tags)"

fetch() {
    KV3_INTERCOM_PORT=$intercom_port "$KV3_POINTFETCH" 127.0.0.1 "$@"
}
out=$(fetch L0D0:PV L0D0:PVUC) || fail "pointfetch of PV and PVUC ended with $?: $out"
grep -Eq '^L0D0:PV = [0-9]+\.[0-9]{6}$' <<<"$out" && grep -q '^L0D0:PVUC = 32$' <<<"$out" \
    || fail "pointfetch of PV and PVUC: $out"
out=$(fetch -v L0D0:PV) || fail "pointfetch -v ended with $?: $out"
grep -q '^Name            : L0D0:PV$' <<<"$out" && grep -q '^Read 1 tag(s) $' <<<"$out" || fail "pointfetch -v: $out"
# Every tag, CMDSTAT and CMDTS with their 256 elements among them.
out=$(fetch -np -s) || fail "pointfetch -np -s ended with $?: $out"
grep -q '^Read [0-9]* tag(s) $' <<<"$out" || fail "pointfetch -np -s: $out"
# CMDSTAT and CMDTS: elements 0 to 254, command 3's the fourth; the polling script's
# command 0 and 3 leave their status and time there (the first command 3 may still
# be on the line when the trigger tags show it).
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ]; do
    out=$(fetch L0D0:CMDSTAT L0D0:CMDTS) || fail "pointfetch of CMDSTAT and CMDTS ended with $?: $out"
    [ "$(sed -n 's/^L0D0:CMDTS = //p' <<<"$out" | cut -d, -f4)" != 0 ] && break
    sleep 0.1
done
[ "$(grep -c '^L0D0:CMD' <<<"$out")" = 2 ] || fail "pointfetch of CMDSTAT and CMDTS: $out"
for tag in CMDSTAT CMDTS; do
    values=$(sed -n "s/^L0D0:$tag = //p" <<<"$out")
    [ "$(tr ',' '\n' <<<"$values" | wc -l)" = 255 ] || fail "L0D0:$tag does not hold 255 values: $values"
done
ts3=$(sed -n 's/^L0D0:CMDTS = //p' <<<"$out" | cut -d, -f4)
[ "$ts3" != 0 ] || fail "no time of command 3 in L0D0:CMDTS: $out"
out=$(fetch -fn=3 -pv L0D0:CMDSTAT) || fail "pointfetch -fn=3 ended with $?: $out"
grep -Eq '^0,0,0,-?[0-9]+(,0)+$' <<<"$out" || fail "pointfetch -fn=3 -pv L0D0:CMDSTAT: $out"
echo "ok: README pointfetch examples, CMDSTAT and CMDTS among them"

# pointwatch prints the trigger and PV once a second.
KV3_INTERCOM_PORT=$intercom_port timeout 4 "$(dirname "$KV3_POINTFETCH")/pointwatch" 127.0.0.1 \
    L0:DEVNO L0:CMDNO L0:CMDEXE L0D0:PV >"$work/watch.txt" 2>&1 || true
grep -q '^L0:CMDNO = 3$' "$work/watch.txt" && grep -q '^L0D0:PV = ' "$work/watch.txt" \
    || fail "pointwatch: $(cat "$work/watch.txt")"
echo "ok: README pointwatch example"

# The shell's examples in the remote shell: with the polling script running, the
# device was identified by its command 0, so the message goes out with its text.
DEMO_SHELL="$source_dir/testsupport/demo_shell.exp" RSHELL_PORT=$rshell_port expect <<'EXP' || fail "telnet: the README's tag tool examples"
source $env(DEMO_SHELL)
login $env(RSHELL_PORT)
send "db -i\r"
want "Number of databases objects: "
want "rshell: "
send "ini -p\r"
want {HARTDEVSL0:0 +: TRANSMITTER,20A5123456}
want "rshell: "
send "db -?\r"
want "Syntax:    db"
want "rshell: "
send "db -p\r"
want "L0D0:PV"
want "rshell: "
send "mb -p MBMAP1\r"
want "L0D0:PV"
want "rshell: "
send "mb -p=2 MBMAP1\r"
want "HOLDING,0000,NONE,FLOAT,L0D0:PV"
want "rshell: "
send "db -s\r"
want "rshell: "
send "tag L0D0:PV\r"
want {\n[0-9.]+\r}
want "rshell: "
send "tag L0D0:ONLINE\r"
want {\n1\r}
want "rshell: "
send "tag L0D0:CMDSTAT.3\r"
want {\n-?[0-9]+\r}
want "rshell: "
send "tag L0D0:CMDSTAT.255\r"
want {\n-?[0-9]+\r}
want "rshell: "
send "tag L0D0:LADDR.2\r"
want {\n[0-9]+\r}
want "rshell: "
send "tag -w L0D0:MSG.1 HELLO\r"
want "rshell: "
want_tag L0D0:MSG HELLO 60
send "exit\r"
expect eof
EXP
[ -s "$work/device/dbsave.txt" ] || fail "db -s wrote no dbsave.txt"
grep -qF '(`L0D0:LADDR.2`: element 2)' "$source_dir/README.md" || fail "the README no longer shows the tag tool's element example"
echo "ok: README shell examples (db, ini, mb, tag), the message HELLO reaches the device"

readme=$source_dir/README.md
# The README shows this command line in a code block, as the test runs it.
readme_shows() {
    grep -qF -- "    $1 " "$readme" || fail "the README no longer shows: $1"
}

# ---------------------------------------------------------------------------------
# "Scanning the simulated multiplexer": the virtual COM port through the demo's
# modem tunnel (on the port the test gave it where the README says 5772), the
# multiplexer's device list, a rebuild of its loops, and the tunnel ended.
mkdir "$work/com"
standin() {
    KV3_COM_DIR="$work/com/" KV3_STANDIN_LOG="$work/standin-calls.log" PATH="$KV3_STANDINS:$PATH" "$@" 2>&1
}
readme_shows "zkvsp COM3 127.0.0.1 -p=5772"
# The tunnel listens once the start-up's last line has run: a few tries.
for _ in $(seq 20); do
    out=$(standin zkvsp COM3 127.0.0.1 -p="$tunnel_port") && break
    sleep 0.25
done
[ "$out" = "COM3 127.0.0.1:$tunnel_port connected" ] || fail "zkvsp COM3 127.0.0.1 -p=$tunnel_port: $out"
[ -L "$work/com/COM3" ] || fail "zkvsp made no COM3 entry"
socat_pid=$(sed -n 's/^PID=//p' "$work/com/zkvsp.state")
[ -n "$socat_pid" ] && kill -0 "$socat_pid" 2>/dev/null || fail "no tunnel's socat in zkvsp.state: $(cat "$work/com/zkvsp.state")"
readme_shows "zkvsp -g"
out=$(standin zkvsp -g)
[ "$out" = "COM3 127.0.0.1:$tunnel_port connected" ] || fail "zkvsp -g: $out"

devices="Multiplexer = 204D000101
Device = 2A0B000011,0,0,TT201,Temperature, main
Device = 2A0B000012,3,0,PT301,Pressure
Device = 2A0B000013,5,2,FT501,Flow"
readme_shows "loopscan COM3 -rdl"
out=$(standin loopscan COM3 -rdl) || fail "loopscan COM3 -rdl ended with $?: $out"
[ "$out" = "$devices" ] || fail "loopscan COM3 -rdl: $out"
echo "ok: README zkvsp and loopscan -rdl examples through the demo's modem tunnel"

# Every loop rebuilt, devices at address 0 only: the status shows 40 while the
# multiplexer searches (15 s), then clears, and FT501 (address 2) is gone.
readme_shows "loopscan COM3 -wm=1 -wrl=1:1 -wmm=1 -wlm=0 -rl=65535"
out=$(standin loopscan COM3 -wm=1 -wrl=1:1 -wmm=1 -wlm=0 -rl=65535) || fail "loopscan rebuild ended with $?: $out"
readme_shows "loopscan COM3 -rads"
out=$(standin loopscan COM3 -rads) || fail "loopscan COM3 -rads ended with $?: $out"
[ "$out" = "Additional device status : 40 00 00 00 00" ] || fail "loopscan -rads while the loops rebuild: $out"
for _ in $(seq 90); do
    sleep 1
    out=$(standin loopscan COM3 -rads) || continue
    [ "$out" = "Additional device status : 00 00 00 00 00" ] && break
done
[ "$out" = "Additional device status : 00 00 00 00 00" ] || fail "the rebuild did not end: $out"
out=$(standin loopscan COM3 -rdl) || fail "loopscan COM3 -rdl after the rebuild ended with $?: $out"
[ "$out" = "$(head -n 3 <<<"$devices")" ] || fail "loopscan COM3 -rdl after the rebuild: $out"
echo "ok: README loopscan rebuild and -rads examples: 40 while it rebuilds, then cleared"

readme_shows "zkvsp -d"
out=$(standin zkvsp -d) || fail "zkvsp -d ended with $?: $out"
for _ in $(seq 50); do kill -0 "$socat_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$socat_pid" 2>/dev/null || fail "the tunnel's socat runs on after zkvsp -d"
[ ! -e "$work/com/COM3" ] && [ ! -L "$work/com/COM3" ] && [ ! -e "$work/com/zkvsp.state" ] \
    || fail "zkvsp -d left: $(ls "$work/com")"
[ -z "$(standin zkvsp -g)" ] || fail "zkvsp -g after zkvsp -d: $(standin zkvsp -g)"
echo "ok: README zkvsp -d ends the tunnel, its socat, COM3 and the state file"

# ---------------------------------------------------------------------------------
# "Finding gateways: netlocator": the state file as the README writes it, zknet2 -s
# printing it, and a change as netlocator's Change makes it, shown by the next
# search. Reboot (zkreboot on the demo's host table) is not run here: it would
# restart this demo's gateway.
mkdir "$work/net"
sed -n "/^    cat > \"\$net\/net.state\" <<'END'$/,/^    END$/p" "$readme" | sed -e '1d' -e '$d' -e 's/^    //' \
    >"$work/net/net.state"
[ "$(wc -l <"$work/net/net.state")" = 3 ] && [ "$(head -n 1 "$work/net/net.state" | wc -w)" = 7 ] \
    || fail "the README's state file of three gateways: $(cat "$work/net/net.state")"
zknet2() {
    KV3_NET_STATE="$work/net/net.state" KV3_STANDIN_LOG="$work/standin-calls.log" "$KV3_STANDINS/zknet2" "$@" 2>&1
}
out=$(zknet2 -s) || fail "zknet2 -s ended with $?: $out"
[ "$out" = "$(cat "$work/net/net.state")" ] || fail "zknet2 -s: $out"
grep -q '^KV3-DEMO 00:1A:2B:00:00:01 127.0.0.1 255.0.0.0 127.0.0.254 127.0.0.254 Disabled$' <<<"$out" \
    || fail "zknet2 -s shows no demo gateway: $out"
out=$(zknet2 127.0.0.1 -ip=127.0.0.1 -netmask=255.255.0.0 -gateway=127.0.0.1 -r) || fail "zknet2 change ended with $?: $out"
[ "$out" = "Restarting 127.0.0.1" ] || fail "zknet2 127.0.0.1 -ip=... -r: $out"
out=$(zknet2 192.168.1.21 -dhcp -r) || fail "zknet2 -dhcp ended with $?: $out"
[ "$out" = "Restarting 192.168.1.21" ] || fail "zknet2 192.168.1.21 -dhcp -r: $out"
# (zknet2 writes the state file back with Windows line ends.)
out=$(zknet2 -s | tr -d '\r') || fail "zknet2 -s after the change ended with $?: $out"
[ "$out" = "KV3-DEMO 00:1A:2B:00:00:01 127.0.0.1 255.255.0.0 127.0.0.1 127.0.0.254 Disabled
KV3-LAB 00:1A:2B:00:00:02 192.168.1.20 255.255.255.0 192.168.1.1 192.168.1.1 Enabled
KV3-PLANT 00:1A:2B:00:00:03 192.168.1.21 255.255.255.0 192.168.1.1 8.8.8.8 Enabled" ] \
    || fail "zknet2 -s after the changes: $out"
echo "ok: README netlocator state file, zknet2 -s and a change shown by the next search"
echo "demo trigger: all passed"
