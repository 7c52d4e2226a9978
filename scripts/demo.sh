#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the gateway and runs it on a copy of the demo
# device directory, with its network services on loopback. Log in with
#   telnet 127.0.0.1 50023      (user engineer, password demo)
# and stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/native gateway demo_scripts

run=$(mktemp -d /tmp/kv3demo.XXXXXX)
cp -r demo/device "$run/device"
cp build/native/demo/scripts/hartpoll "$run/device/"
# A fake sysfs tree takes the status LED.
mkdir -p "$run/root/sys/class/gpio/gpio72"
touch "$run/root/sys/class/gpio/export" "$run/root/sys/class/gpio/gpio72/direction" \
      "$run/root/sys/class/gpio/gpio72/value"

echo "Device directory: $run/device"
echo "Log in with: telnet 127.0.0.1 50023   (user engineer, password demo); Ctrl-C stops the gateway."
export KV3_DIR="$run/device" KV3_ROOT="$run/root" KV3_LISTEN_HOST=127.0.0.1
exec build/native/gateway/gateway
