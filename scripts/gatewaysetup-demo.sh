#!/usr/bin/env bash
# Builds gatewaysetup with cfgforge and its tools and starts it on a copy of the
# demo installation (demo/installation/), with a registry settings file of its own
# and the projects directory beside it. Every save writes the generated
# configuration under the copy's gatewaysetup/ and builds it with cfgforge. The
# copy's templates get the demo's polling script (hartpoll), which the configured
# gateway's start-up runs.
#
# With KV3_DEMO_RUN naming the run directory of scripts/demo.sh, the stand-ins of
# the maker's tools (first on PATH) act on that demo gateway as the host
# "127.0.0.1" (scripts/demo-hosts.sh), and the Target menu, Load From KV3 and
# Import Map from KV3 work on it; the gateways that netlocator (Target > Change
# Network Settings) finds are the lines of the state file <run>/net.state: the demo
# gateway as 127.0.0.1 and two more. The map editor (Modbus > Edit the Modbus Map,
# with recexport), livemonitor (Target > View live data) and netlocator are started
# from the build's search path.
#
# The script's run directory is <demo run>/gatewaysetup with KV3_DEMO_RUN: a later
# start on the same demo run goes on with what the last one left there (the
# installation copy and its configuration, the projects, the COM ports, the state
# file and the tool calls). Without it, each start makes a new one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/native gatewaysetup cfgforge inifile tcping gateway standins recexport regmapper livemonitor netlocator \
    demo_scripts

# Writes its standard input into the file, whole or not at all.
write_file() {
    cat > "$1.new"
    mv "$1.new" "$1"
}

if [ -n "${KV3_DEMO_RUN:-}" ]; then
    bash scripts/demo-hosts.sh "$KV3_DEMO_RUN"
    run="$(cd "$KV3_DEMO_RUN" && pwd)/gatewaysetup"
    mkdir -p "$run"
else
    run=$(mktemp -d "${TMPDIR:-/tmp}/kv3setup.XXXXXX")
fi
if [ ! -d "$run/installation" ]; then
    rm -rf "$run/installation.new"
    cp -r demo/installation "$run/installation.new"
    mv "$run/installation.new" "$run/installation"
fi
cp build/native/demo/scripts/hartpoll "$run/installation/kvxtemplates/LINUX/hartpoll.new"
mv "$run/installation/kvxtemplates/LINUX/hartpoll.new" "$run/installation/kvxtemplates/LINUX/hartpoll"
mkdir -p "$run/Documents/gatewaysetup/PROJECTS" "$run/config" "$run/tmp" "$run/com"
# The suite's registry key, as this program's registry settings file.
write_file "$run/registry.ini" <<END
[HKEY_CURRENT_USER\\Software\\QOV SYSTEMS LTD\\KVX Software Suite]
Path=$run/installation/
Version=6.2.2
FirmwareVersion=3.0.1
TemplatesVersion=1.0.0
END
# The user's documents directory, where the projects live.
echo "XDG_DOCUMENTS_DIR=\"$run/Documents\"" | write_file "$run/config/user-dirs.dirs"

echo "Installation:     $run/installation/"
echo "Projects:         $run/Documents/gatewaysetup/PROJECTS/"
echo "Built archive:    $run/installation/gatewaysetup/OUTPUT/config.bin"
echo "COM ports:        $run/com/"
# The PC's COM ports: the entries of this directory (zkvsp links its virtual one here).
export KV3_REGISTRY="$run/registry.ini" XDG_CONFIG_HOME="$run/config" TMPDIR="$run/tmp" KV3_COM_DIR="$run/com"
args=("$@")
if [ -n "${KV3_DEMO_RUN:-}" ]; then
    export KV3_HOSTS="$KV3_DEMO_RUN/hosts" KV3_STANDIN_LOG="$run/standin-calls.log"
    echo "Tool calls:       $run/standin-calls.log"
    args=("-a=127.0.0.1" "$@")
    # livemonitor reaches the demo gateway's intercom port; a gateway that zkreboot
    # starts takes a modem tunnel PC from loopback's subnet, as the demo's does.
    export KV3_INTERCOM_PORT="${KV3_INTERCOM_PORT:-5504}" KV3_LOCAL_INTERFACE=lo
    # The gateways of netlocator's search (zknet2 -s), seven words a line: the demo
    # gateway, which its Reboot restarts through the host table, and two others.
    # Written once a demo run: the settings netlocator changed stay for the next start.
    if [ ! -s "$run/net.state" ]; then
        write_file "$run/net.state" <<'END'
KV3-DEMO 00:1A:2B:00:00:01 127.0.0.1 255.0.0.0 127.0.0.254 127.0.0.254 Disabled
KV3-LAB 00:1A:2B:00:00:02 192.168.1.20 255.255.255.0 192.168.1.1 192.168.1.1 Enabled
KV3-PLANT 00:1A:2B:00:00:03 192.168.1.21 255.255.255.0 192.168.1.1 8.8.8.8 Disabled
END
    fi
    export KV3_NET_STATE="$run/net.state"
    echo "Gateways found:   $run/net.state"
fi
b="$PWD/build/native"
export PATH="$b/standins:$b/tools/cfgforge:$b/tools/inifile:$b/tools/tcping:$b/tools/regmapper:$b/tools/livemonitor:$b/tools/netlocator:$PATH"
exec build/native/tools/gatewaysetup/gatewaysetup "${args[@]}"
