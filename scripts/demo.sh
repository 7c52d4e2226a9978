#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the gateway and runs it on a copy of the demo
# device directory, with its network services on loopback. Log in with
#   telnet 127.0.0.1 50023      (user engineer, password demo)
# and stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/native gateway pointfetch pointwatch demo_scripts

run=$(mktemp -d /tmp/kv3demo.XXXXXX)
cp -r demo/device "$run/device"
cp build/native/demo/scripts/hartpoll "$run/device/"
# A fake sysfs tree takes the status LED.
mkdir -p "$run/root/sys/class/gpio/gpio72"
touch "$run/root/sys/class/gpio/export" "$run/root/sys/class/gpio/gpio72/direction" \
      "$run/root/sys/class/gpio/gpio72/value"

# The gateway logs to the system log. Without a log daemon its lines would go
# nowhere: a listener then takes the log socket for the demo's run and shows them.
listener=""
cleanup() {
    if [ -n "$listener" ]; then kill "$listener" 2>/dev/null || true; wait "$listener" 2>/dev/null || true; fi
}
trap cleanup EXIT
/usr/bin/python3 scripts/demo_log.py "$run/log.ready" "$run/gateway.pid" &
listener=$!
for _ in $(seq 50); do [ -s "$run/log.ready" ] && break; sleep 0.1; done
cat "$run/log.ready" 2>/dev/null || true

echo "Device directory: $run/device"
echo "Log in with: telnet 127.0.0.1 50023   (user engineer, password demo); Ctrl-C stops the gateway."
echo "Read tags with: KV3_INTERCOM_PORT=5504 build/native/intercom/pointfetch 127.0.0.1 L0D0:PV"
export KV3_DIR="$run/device" KV3_ROOT="$run/root" KV3_LISTEN_HOST=127.0.0.1
status=0
bash -c 'echo $$ > "$1"; exec build/native/gateway/gateway' gateway "$run/gateway.pid" || status=$?
exit $status
