#!/usr/bin/env bash
# The README's PC road walked as a new user walks it from a fresh clone: the
# sections "Remote COM port and multiplexer scan", "Configuring the demo gateway
# from gatewaysetup", "Building a configuration: cfgforge" (its -x example),
# "Watching a gateway: livemonitor", "Editing a Modbus map: regmapper" and "Finding
# gateways: netlocator", their commands run as the README writes them, against the
# demo that scripts/demo.sh starts: livemonitor on the demo as it starts, the scan
# and the remote COM port, the configuration road (with Change Network Settings,
# and the script started again), the release archive of the templates it built
# with, livemonitor on the configured gateway, regmapper and netlocator.
#
# The road ends as the README's demo does: Ctrl-C in the demo's terminal ends it and
# every process of its run.
#
# It all happens in a copy of the checkout whose ninja (road_ninja.py) gives each
# script and command only what its own build targets make in this build, so that
# a program the scripts do not build is missing on the road as it would be on a
# fresh clone. The window programs are the road driver (PcRoadDriver.cpp), which
# does through their cores what the README has the user do in them. The demo's
# fixed ports are moved to free ones in the copy (scripts, demo device and README
# alike); no test of this machine's setup runs (scripts/setup.sh is left out).
#
#   pc_road.sh <source dir> <build dir> <ninja> <road driver>
#
# A road that cannot run here exits 77 to be counted as skipped, or fails where
# every test must run (KV3_NO_SKIP=1, set by scripts/test.sh).
set -euo pipefail

source_dir=$1
build_dir=$2
real_ninja=$3
driver=$4
source "$source_dir/testsupport/peer.sh"

work=$(mktemp -d /tmp/kv3pcroad.XXXXXX)
# The run directories of the scripts (demo.sh, gatewaysetup-demo.sh) go here too.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
tree=$work/tree
demo_pid=""
run=""

# The process id of the gateway that zkreboot started last: the first word of its
# record "<pid> <start time>".
restarted_gateway() {
    local pid=""
    [ -z "$run" ] || read -r pid _ <"$run/hosts/127.0.0.1/gateway.pid" 2>/dev/null || true
    echo "$pid"
}

# A road that stopped half-way: what Ctrl-C would have ended.
cleanup() {
    local rc=$? pid
    # The tunnels of the scan, which zkvsp -d ends with their socat.
    for com in "$TMPDIR"/kv3setup.*/com "${run:-$work/none}"/gatewaysetup/com; do
        if [ -e "$com/zkvsp.state" ]; then
            KV3_COM_DIR="$com/" "$tree/build/native/standins/zkvsp" -d >/dev/null 2>&1 || true
        fi
    done
    if [ -n "$demo_pid" ]; then kill -KILL -- "-$demo_pid" 2>/dev/null || true; fi
    for pid in $(processes_naming "$work"); do kill -KILL "$pid" 2>/dev/null || true; done
    if [ $rc -ne 0 ] && [ $rc -ne 77 ]; then
        for log in demo.out mux.out configure.out; do
            echo "--- $log (last lines):"
            tail -n 40 "$work/$log" 2>/dev/null || true
        done
        [ -n "$run" ] && { echo "--- the restarted gateway:"; tail -n 20 "$run/hosts/127.0.0.1/gateway.log" 2>/dev/null || true; }
    fi
    rm -rf "$work"
    exit $rc
}
trap cleanup EXIT

for tool in socat 7za; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x /usr/bin/python3 ] || skip "/usr/bin/python3 is not installed"
[ -f "$build_dir/build.ninja" ] || skip "$build_dir is not a ninja build"

# A new user's environment: none of the variables the scripts and tests set.
unset KV3_INTERCOM_PORT KV3_HOSTS KV3_STANDIN_LOG KV3_COM_DIR KV3_REGISTRY KV3_DIR KV3_ROOT KV3_LISTEN_HOST \
    KV3_RSHELL_PORT KV3_LOCAL_INTERFACE KV3_NET_STATE KV3_DEMO_RUN ZK_SSH_PORT

# ---------------------------------------------------------------------------------
# The copy of the checkout, its ninja and the demo's ports moved.
map=()
for demo_port in 5502 5503 5504 5772 50023; do
    free_port port
    map+=(-e "s/(^|[^0-9])$demo_port([^0-9]|\$)/\\1$port\\2/g")
    case $demo_port in 5504) intercom_port=$port ;; 50023) rshell_port=$port ;; esac
done

mkdir -p "$tree/scripts" "$work/bin"
cp "$source_dir/README.md" "$tree/"
cp "$source_dir/scripts/demo.sh" "$source_dir/scripts/demo-hosts.sh" "$source_dir/scripts/gatewaysetup-demo.sh" \
    "$source_dir/scripts/field-priority.sh" "$tree/scripts/"
cp -r "$source_dir/demo" "$tree/demo"
rm -rf "$tree/demo/tests" "$tree/demo/scripts"
sed -E -i "${map[@]}" "$tree/README.md" "$tree/scripts/"*.sh "$tree/demo/device/startup" "$tree/demo/device/master.ini"
# The machine is set up already; the demo's log listener takes a log socket of
# this test's own, not this machine's.
printf '#!/usr/bin/env bash\n' >"$tree/scripts/setup.sh"
printf 'import os, sys\nos.execv("/usr/bin/python3", ["python3", "%s", "--socket=%s"] + sys.argv[1:])\n' \
    "$source_dir/scripts/demo_log.py" "$work/log" >"$tree/scripts/demo_log.py"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
printf '#!/bin/sh\nexec /usr/bin/python3 "%s" "$@"\n' "$source_dir/demo/tests/road_ninja.py" >"$work/bin/ninja"
chmod +x "$work/bin/cmake" "$work/bin/ninja"
export ROAD_NINJA=$real_ninja ROAD_BUILD=$build_dir ROAD_DRIVER=$driver ROAD_WORK=$work
export PATH="$work/bin:$PATH"
cd "$tree"

# ---------------------------------------------------------------------------------
# The README's sections and the code blocks in them, as written.
readme=$tree/README.md
section() {
    awk -v h="$1" '
        $0 == h { on = 1; level = index(h, " "); next }
        on && /^#+ / && index($0, " ") <= level { exit }
        on { print }' "$readme"
}
# Block n (from 1) of indented lines in a section's text, the indentation taken off.
block() {
    awk -v n="$1" '
        /^    / { if (!inside) { count++; inside = 1 } if (count == n) print substr($0, 5); next }
        { inside = 0 }'
}
section_of() {
    local text
    text=$(section "$1")
    [ -n "$text" ] || fail "the README has no section \"$1\""
    printf '%s\n' "$text"
}
mux_section=$(section_of "### Remote COM port and multiplexer scan")
configure_section=$(section_of "### Configuring the demo gateway from gatewaysetup")
watch_section=$(section_of "## Watching a gateway: livemonitor")
regmapper_section=$(section_of "## Editing a Modbus map: regmapper")
netlocator_section=$(section_of "## Finding gateways: netlocator")
forge_section=$(section_of "## Building a configuration: cfgforge")

# Runs a block's commands, the README's placeholders of temporary paths made real;
# a prefix after out (as "${outside[@]}") goes before the shell that runs them.
run_block() {
    local commands=$1 out=$2 known=/tmp/kv3demo.XXXXXX
    shift 2
    # Nothing of the road may write outside this test's directories.
    local others=${commands//$known/}
    others=${others//\/tmp\/rm/}
    [[ "$others" != */tmp/* ]] || fail "a README command names a path of /tmp the test does not know: $commands"
    commands=${commands//$known/$run}
    commands=${commands//\/tmp\/rm/$work/rm}
    "$@" bash -euo pipefail -c "$commands" >"$out" 2>&1
}
# A sentence of a section's text, its line ends read as blanks.
sentence() {
    tr '\n' ' ' <<<"$2" | grep -o "$1" || true
}
# Runs a command until a line of its output matches pattern, for up to 30 s.
await_answer() {
    local command=$1 pattern=$2 what=$3 out=""
    for _ in $(seq 100); do
        out=$(bash -c "$command" 2>&1) && grep -q "$pattern" <<<"$out" && return 0
        sleep 0.3
    done
    fail "$what: $command: $out"
}
# A block whose first line starts the demo (terminal 1), which runs already.
without_demo_line() {
    local first
    first=$(head -n 1 <<<"$1")
    [[ "$first" == "bash scripts/demo.sh"* ]] || fail "the block does not start with bash scripts/demo.sh: $first"
    tail -n +2 <<<"$1"
}

# ---------------------------------------------------------------------------------
# Terminal 1: the demo, as the README starts it.
KV3_RSHELL_PORT=$rshell_port start_foreground_job bash scripts/demo.sh >"$work/demo.out" 2>&1
demo_pid=$!
for _ in $(seq 600); do
    run=$(sed -n 's/^Run directory: \([^ ]*\).*$/\1/p' "$work/demo.out")
    [ -n "$run" ] && break
    kill -0 "$demo_pid" 2>/dev/null || fail "scripts/demo.sh ended: $(cat "$work/demo.out")"
    sleep 0.1
done
[ -n "$run" ] && [ -d "$run/device" ] || fail "scripts/demo.sh printed no run directory: $(cat "$work/demo.out")"
# The command it prints reads the PV once the gateway serves.
read_tags=$(sed -n 's/^Read tags with: //p' "$work/demo.out")
[ -n "$read_tags" ] || fail "scripts/demo.sh shows no command that reads tags"
await_answer "$read_tags" '^L0D0:PV = ' "the demo gateway does not serve"
echo "ok: scripts/demo.sh runs the demo and prints its run directory $run"
# Its terminal, through the log listener: the start-up's lines whole, each on a
# line of its own.
await_answer "cat '$work/demo.out'" '^1\.rshell: inetd -p= intercom &.$' "the demo's terminal shows no whole start-up line"

# ---------------------------------------------------------------------------------
# "Watching a gateway: livemonitor" on the demo as it starts: the left panel shows
# a value in every field, the product and the versions that the start-up's setvers
# writes among them.
ROAD_REPORT=$work/demo-watch.report run_block "$(block 1 <<<"$watch_section")" "$work/demo-watch.out" \
    || fail "livemonitor watching the demo gateway: $(cat "$work/demo-watch.out" "$work/demo-watch.report" 2>/dev/null)"
for field in product=KV3E name=Demo; do
    grep -qx "$field" "$work/demo-watch.report" || fail "livemonitor's left panel, $field: $(cat "$work/demo-watch.report")"
done
echo "ok: README livemonitor on the demo: every field of the left panel has a value ($(grep '^version=' "$work/demo-watch.report"))"

# ---------------------------------------------------------------------------------
# "Remote COM port and multiplexer scan": the scan of the demo's multiplexer, the
# zkrestore and zkreboot of the base configuration made harmless.
commands=$(without_demo_line "$(block 1 <<<"$mux_section")")
vcp=$(sentence 'set its Virtual Serial Port to [0-9]* in Target > Options' "$mux_section" | grep -o '[0-9][0-9]*' || true)
[ -n "$vcp" ] || fail "the scan section no longer sets the project's Virtual Serial Port"
for claim in "it makes one at once, COM1 to 192\.168\.1\.250 on port $vcp" \
    "prints \`COM1 192\.168\.1\.250:$vcp connected\`" "\`loopscan COM1 -rdl\` lists the multiplexer"; do
    [ -n "$(sentence "$claim" "$mux_section")" ] || fail "the Remote COM port paragraph no longer says: $claim"
done
# The PC of the scan is a machine of the network: its tunnel's socat and loopscan,
# which gives the multiplexer one try of 1.5 s at each polling address, are not kept
# waiting by the real-time work of the tests that run beside the road.
status=0
ROAD_STEP=mux ROAD_OPTIONS=$vcp run_block "$commands" "$work/mux.out" "${outside[@]}" || status=$?
[ $status = 0 ] || fail "the multiplexer scan and the remote COM port ($status): $(tail -n 30 "$work/mux.out")"
echo "ok: README multiplexer scan: the scan window lists the multiplexer and its devices, Rebuild Loops, Add All"
echo "ok: README remote COM port: COM1 to 192.168.1.250 reaches the demo's loop"

# ---------------------------------------------------------------------------------
# "Configuring the demo gateway from gatewaysetup", after the scan's files are gone.
rm -f "$run/hosts/127.0.0.1/bad-zkrestore" "$run/hosts/127.0.0.1/bad-zkreboot"
commands=$(without_demo_line "$(block 1 <<<"$configure_section")")
options=$(sentence '(Virtual Serial Port [0-9]*, Modbus TCP/IP [0-9]*, Modbus Encapsulated [0-9]*, Intercom [0-9]*)' \
    "$configure_section" | grep -o '[0-9][0-9]*' | tr '\n' ' ' || true)
[ -n "$options" ] || fail "the configure section no longer gives the project's ports"
status=0
ROAD_STEP=configure ROAD_OPTIONS=$options ROAD_TAG=BOILER3 run_block "$commands" "$work/configure.out" || status=$?
[ $status = 0 ] || fail "the configuration road ($status): $(tail -n 40 "$work/configure.out")"
# The read of the tag name and the PV that the section shows.
fetch=$(sentence 'KV3_INTERCOM_PORT=[0-9]* build/native/intercom/pointfetch 127.0.0.1 SYS:NAME[^`]*' "$configure_section")
[ -n "$fetch" ] || fail "the configure section no longer reads SYS:NAME with pointfetch"
# (netlocator's Reboot, the road's last, restarted the gateway: it answers once its
# start-up has started intercom.)
await_answer "$fetch" '^SYS:NAME = BOILER3 *$' "the configured gateway does not answer"
out=$(bash -c "$fetch" 2>&1) || fail "$fetch: $out"
grep -q '^SYS:NAME = BOILER3 *$' <<<"$out" && grep -q '^L0D0:PV = ' <<<"$out" || fail "$fetch: $out"
grep -q '^1\.rshell: ' "$run/hosts/127.0.0.1/gateway.log" \
    || fail "the restarted gateway's start-up lines are not in its gateway.log: $(head -c 2000 "$run/hosts/127.0.0.1/gateway.log")"
echo "ok: README configuration road: Configure, Reboot, View live data, Load From KV3, the Modbus menu, port 2222"
echo "ok: README configuration road: Change Network Settings finds the demo gateway, changes KV3-LAB, reboots the gateway"
# The script started again on the same demo run goes on where the last start left:
# the projects, and netlocator's gateways with the change of KV3-LAB.
for claim in 'written at the script.s first start of a demo run and kept after, changes and all' \
    'a later start on the same demo run goes on with them as the last one left them'; do
    [ -n "$(sentence "$claim" "$configure_section")" ] || fail "the configure section no longer says: $claim"
done
status=0
ROAD_STEP=again run_block "$commands" "$work/again.out" || status=$?
[ $status = 0 ] || fail "the script started again ($status): $(tail -n 40 "$work/again.out")"
for shown in 'Projects:' 'Gateways found:'; do
    first=$(grep "^$shown" "$work/configure.out" || true)
    [ -n "$first" ] && [ "$first" = "$(grep "^$shown" "$work/again.out" || true)" ] \
        || fail "the script started again shows another \"$shown\": $(grep "^$shown" "$work/configure.out" "$work/again.out")"
done
echo "ok: README configuration road: the script started again goes on with its projects and netlocator's change"

# ---------------------------------------------------------------------------------
# "Building a configuration: cfgforge": the -x example as written, in the templates
# of the installation copy that the configuration road built its configuration in
# (<cfg>), with cfgforge and the tools of this build on the search path as the
# section says.
installation=$run/gatewaysetup/installation
commands=$(block 2 <<<"$forge_section")
[[ "$commands" == "cd kvxtemplates/BUILD"$'\n'"cfgforge "*" -x" ]] || fail "the README's -x example is not the one this test knows: $commands"
commands=${commands//<cfg>/$installation/gatewaysetup}
status=0
(cd "$installation" && PATH="$tree/build/native/tools/cfgforge:$tree/build/native/tools/inifile:$tree/build/native/tools/tcping:$PATH" \
    bash -euo pipefail -c "$commands") >"$work/release.out" 2>&1 || status=$?
[ $status = 0 ] && grep -qx 'BUILD COMPLETE' "$work/release.out" \
    || fail "the README's -x example on the demo's templates ($status): $(cat "$work/release.out")"
revision=$(head -n 1 "$installation/kvxtemplates/BUILD/rev.txt" | tr -d '\r')
release=$installation/kvxtemplates/RELEASES/config-$revision.7z
packed=$(7za l -slt -ba "$release" | sed -n 's/^Path = //p') || fail "no release archive $release"
for path in BUILD FLASH0 LINUX BUILD/ct.cfg LINUX/startup; do
    grep -qx "$path" <<<"$packed" || fail "the release archive has no $path: $packed"
done
! grep -q 'gitignore' <<<"$packed" || fail "the release archive holds a .gitignore: $packed"
echo "ok: README cfgforge -x on the demo's templates: BUILD, FLASH0 and LINUX in RELEASES/config-$revision.7z"
# The first example in the installation's templates directory, on the configuration
# gatewaysetup generated there, then on the demo installation's own work area, where
# no project was saved: the message the section gives.
commands=$(block 1 <<<"$forge_section")
[[ "$commands" == "cfgforge -s=BUILD "* ]] \
    || fail "the README's first cfgforge example is not the one this test knows: $commands"
# Runs the example in an installation's templates directory, <cfg> its gatewaysetup/,
# with cfgforge and the tools of this build on the search path; its exit code.
forge_in() {
    local status=0
    (cd "$1/kvxtemplates" \
        && PATH="$tree/build/native/tools/cfgforge:$tree/build/native/tools/inifile:$tree/build/native/tools/tcping:$PATH" \
            bash -euo pipefail -c "${commands//<cfg>/$1/gatewaysetup}") >"$2" 2>&1 || status=$?
    return $status
}
status=0
forge_in "$installation" "$work/forge.out" || status=$?
[ $status = 0 ] && grep -qx 'BUILD COMPLETE' "$work/forge.out" \
    || fail "the README's first cfgforge example on the generated configuration ($status): $(cat "$work/forge.out")"
# What it prints last there: the two lines the section quotes, in their order, <cfg>
# standing for that work area's gatewaysetup/ as cfgforge names it.
said=$(sentence 'a run on it prints "[^"]*" and then, as its last line, "[^"]*", and ends with exit code 1' \
    "$forge_section")
[ -n "$said" ] || fail "the cfgforge section no longer says what a run on the demo's own work area prints last"
said=$(grep -o '"[^"]*"' <<<"$said" | sed 's/^"//; s/"$//')
cp -r "$tree/demo/installation" "$work/pristine"
said=${said//<cfg>/$(cd "$work/pristine/gatewaysetup" && pwd -P)}
status=0
forge_in "$work/pristine" "$work/pristine.out" || status=$?
shown="\"${said//$'\n'/\" then \"}\""
[ $status = 1 ] && [ "$(tail -n 2 "$work/pristine.out")" = "$said" ] \
    || fail "the README's first cfgforge example on the demo's own work area ($status), not ending $shown:" \
        "$(cat "$work/pristine.out")"
echo "ok: README cfgforge on the generated configuration, and on the demo's work area: $shown"

# ---------------------------------------------------------------------------------
# "Watching a gateway: livemonitor": the watch, then the host table's Database page
# and an Inspect write, read back with pointfetch.
ROAD_REPORT=$work/readme-watch.report run_block "$(block 1 <<<"$watch_section")" "$work/watch.out" \
    || fail "livemonitor watching the gateway: $(cat "$work/watch.out" "$work/readme-watch.report" 2>/dev/null)"
ROAD_REPORT=$work/readme-database.report ROAD_LIVEMONITOR=database ROAD_INSPECT=L0D0:MSGPOLLTM.3=7 \
    run_block "$(block 2 <<<"$watch_section")" "$work/database.out" \
    || fail "livemonitor's Database and Inspect pages: $(cat "$work/database.out" "$work/readme-database.report" 2>/dev/null)"
out=$(KV3_INTERCOM_PORT=$intercom_port build/native/intercom/pointfetch 127.0.0.1 L0D0:MSGPOLLTM 2>&1) \
    || fail "pointfetch of the Inspect write: $out"
[ "$(sed -n 's/^L0D0:MSGPOLLTM = //p' <<<"$out" | cut -d, -f4)" = 7 ] || fail "the Inspect write is not on the gateway: $out"
echo "ok: README livemonitor: the watch, the Database page and an Inspect write read back with pointfetch"

# ---------------------------------------------------------------------------------
# "Editing a Modbus map: regmapper": the demo's database JSON and map, opened.
ROAD_REPORT=$work/readme-regmapper.report run_block "$(block 1 <<<"$regmapper_section")" "$work/regmapper.out" \
    || fail "regmapper on the demo's map: $(cat "$work/regmapper.out" "$work/readme-regmapper.report" 2>/dev/null)"
echo "ok: README regmapper: the demo's database JSON and map open without errors"

# ---------------------------------------------------------------------------------
# "Finding gateways: netlocator": the search over the README's state file, a change
# of KV3-LAB to fixed settings, and Reboot on 127.0.0.1.
for claim in "a change rewrites the gateway's line of the state file and the search that follows shows it" \
    'Reboot on 127.0.0.1 restarts the demo gateway'; do
    [ -n "$(sentence "$claim" "$netlocator_section")" ] || fail "the netlocator section no longer says: $claim"
done
before=$(restarted_gateway)
ROAD_REPORT=$work/readme-netlocator.report ROAD_CHANGE="192.168.1.20 192.168.1.30 255.255.255.0 192.168.1.254" \
    ROAD_REBOOT=127.0.0.1 run_block "$(block 1 <<<"$netlocator_section")" "$work/netlocator.out" \
    || fail "netlocator: $(cat "$work/netlocator.out" "$work/readme-netlocator.report" 2>/dev/null)"
# The state file, in the directory of its own that the block made (mktemp -d, under
# TMPDIR; the configuration road's script keeps one in its run directory too).
states=("$TMPDIR"/tmp.*/net.state)
[ ${#states[@]} = 1 ] && [ -f "${states[0]}" ] || fail "the netlocator block made no one state file: ${states[*]}"
found=$(sed -n 's/^device=//p' "$work/readme-netlocator.report")
[ "$(sed -n 's/^found=//p' "$work/readme-netlocator.report")" = 3 ] && [ "$found" = "$(tr -d '\r' <"${states[0]}")" ] \
    || fail "netlocator's search: $(cat "$work/readme-netlocator.report")"
grep -q '^KV3-LAB 00:1A:2B:00:00:02 192.168.1.30 255.255.255.0 192.168.1.254 192.168.1.1 Disabled$' <<<"$found" \
    || fail "netlocator's change of KV3-LAB: $found"
after=$(restarted_gateway)
[ -n "$after" ] && [ "$after" != "$before" ] && process_runs "$after" \
    || fail "netlocator's Reboot started no gateway (the record's process: $before, then $after)"
! process_runs "$before" || fail "the gateway $before still runs after netlocator's Reboot"
await_answer "$fetch" '^SYS:NAME = BOILER3 *$' "the gateway does not answer after netlocator's Reboot"
echo "ok: README netlocator: the search lists the three gateways of the state file, a change shows, Reboot restarts the gateway"

# ---------------------------------------------------------------------------------
# Ctrl-C in the demo's terminal ends the demo and every process of its run.
grep -q 'restarted by zkreboot' "$work/demo.out" || fail "the demo's terminal does not say the gateway was restarted"
ctrl_c "$demo_pid" "$work"
demo_pid=""
echo "ok: Ctrl-C ends the demo, leaving no gateway, field device or socat of its run"
echo "pc road: all passed"
