#!/usr/bin/env bash
# Memory per integer tag on the device's 32-bit ARM: the gateway cross-built for
# armhf runs under qemu-arm with a configuration of 10 integer tags and with one of
# 10,000; the resident memory of the running gateway (the watched child process) is
# read once start-up has ended, and the difference is divided by the difference in
# tags (each figure the median of three runs). Target: at most 200 bytes per
# integer tag.
#
# Two configurations, each measured:
#   master  the tag lines in "master", which stays loaded, and "db -l" (as the demo
#           has them): a tag costs its place in the tag database and its line in
#           the ini store. The target is judged on this difference.
#   ini     the same "master" loaded, without "db -l": the ini store's part alone.
# Their difference is the tag database's own part, printed as well.
#
#   bench/tag_memory.sh [armhf gateway, default build/armhf/gateway/gateway]
#
# Build it first:
#   cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake \
#         -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV3_GATEWAY_ONLY=ON -DKV3_BENCH=OFF
#   ninja -C build/armhf gateway
set -euo pipefail
cd "$(dirname "$0")/.."

gateway=${1:-build/armhf/gateway/gateway}
[ -x "$gateway" ] || { echo "no armhf gateway at $gateway" >&2; exit 1; }
command -v qemu-arm >/dev/null || { echo "qemu-arm is missing (package qemu-user)" >&2; exit 1; }

work=$(mktemp -d /tmp/kv3tagmem.XXXXXX)
gateway_pid=
cleanup() {
    if [ -n "$gateway_pid" ]; then
        kill -KILL $(cat "/proc/$gateway_pid/task/$gateway_pid/children" 2>/dev/null) "$gateway_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Resident kB of the gateway's child process with n integer tags in the layout,
# once start-up has switched the status LED on.
measure() {
    local layout=$1 n=$2 dir=$work/$1.$2
    mkdir -p "$dir/device" "$dir/root/sys/class/gpio/gpio72"
    touch "$dir/root/sys/class/gpio/export" "$dir/root/sys/class/gpio/gpio72/direction"
    echo 0 > "$dir/root/sys/class/gpio/gpio72/value"
    printf '[SYSTEM]\nOPERMODE=0\n' > "$dir/device/master.ini"
    {
        printf '\n[DATABASES]\nMEM\n\n[MEM]\nNAME=MEM\nDATA=MEMDATA\n\n[MEMDATA]\n'
        for ((i = 0; i < n; i++)); do
            printf 'T%05d,TYPE=1,DESC=Tag %d,%d\n' "$i" "$i" "$i"
        done
    } >> "$dir/device/master.ini"
    if [ "$layout" = ini ]; then
        printf 'ini -l master\n' > "$dir/device/startup"
    else
        printf 'ini -l master\ndb -l\n' > "$dir/device/startup"
    fi

    local port
    port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    KV3_DIR="$dir/device/" KV3_ROOT="$dir/root" KV3_LISTEN_HOST=127.0.0.1 KV3_RSHELL_PORT=$port \
        qemu-arm -L / "$gateway" > "$dir/out.txt" 2>&1 &
    gateway_pid=$!
    for ((t = 0; t < 600; t++)); do
        [ "$(cat "$dir/root/sys/class/gpio/gpio72/value" 2>/dev/null)" = 1 ] && break
        sleep 0.1
    done
    [ "$(cat "$dir/root/sys/class/gpio/gpio72/value")" = 1 ] || { echo "the gateway did not start" >&2; cat "$dir/out.txt" >&2; exit 1; }
    sleep 1  # the apps of the start-up script end
    local child
    child=$(cat "/proc/$gateway_pid/task/$gateway_pid/children")
    child=${child%% *}
    awk '/^VmRSS:/ {print $2}' "/proc/$child/status"
    # Under the emulator the watching parent does not take SIGTERM: both are killed.
    kill -KILL "$child" "$gateway_pid"
    wait "$gateway_pid" 2>/dev/null || true
    gateway_pid=
}

small=10
large=10000
declare -A per_tag
# The median of three runs: the emulator's own memory varies a little from run to run.
median_rss() {
    local runs=() r
    for r in 1 2 3; do runs+=("$(measure "$1" "$2")"); done
    printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}
for layout in master ini; do
    rss_small=$(median_rss $layout $small)
    rss_large=$(median_rss $layout $large)
    per_tag[$layout]=$(( (rss_large - rss_small) * 1024 / (large - small) ))
    printf '%-7s %6d kB with %d integer tags, %6d kB with %d: %d bytes per tag line\n' \
        "$layout" "$rss_small" "$small" "$rss_large" "$large" "${per_tag[$layout]}"
done
verdict() { if [ "$1" -le 200 ]; then echo holds; else echo MISSES; fi; }
echo "per integer tag: ${per_tag[master]} bytes (target <= 200: $(verdict "${per_tag[master]}")), of which" \
     "the tag database $(( per_tag[master] - per_tag[ini] )) bytes and the ini store ${per_tag[ini]} bytes"
