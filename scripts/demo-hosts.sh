#!/usr/bin/env bash
# Makes the host table of the maker's tools' stand-ins (build/native/standins/) for
# the demo gateway that scripts/demo.sh runs, so that gatewaysetup's Configure,
# Reboot, Update Firmware and Load From KV3 act on it:
#   bash scripts/demo-hosts.sh <demo run directory> [firmware version]
# The table is <run>/hosts with the one host "127.0.0.1": the demo's device
# directory and root, its remote shell on port 50023 with the demo's login, the
# firmware version (3.0.1, as gatewaysetup's demo installation expects) and the
# running demo gateway, which zkreboot stops before it starts the configured one.
# "192.168.1.250", the suite's default gateway address, names the same host (a
# link to it), so that what the programs do on that address reaches the demo too:
# the first tunnel of Remote > Remote COM port settings among them.
set -euo pipefail
cd "$(dirname "$0")/.."
run=${1:?usage: demo-hosts.sh <demo run directory> [firmware version]}
run=$(cd "$run" && pwd)
[ -d "$run/device" ] || { echo "$run holds no demo device directory" >&2; exit 1; }
host="$run/hosts/127.0.0.1"
mkdir -p "$host"
cat > "$host/host.ini" <<END
DEVICE_DIR=$run/device
ROOT=$run/root
RSHELL_PORT=50023
SSH_PORT=22
CREDENTIALS=$host/credentials
GATEWAY=$PWD/build/native/gateway/gateway
INTERCOM_PORT=5504
END
# The login the tools use; the file must be the user's alone.
(umask 077 && printf 'USER=engineer\nPASSWORD=demo\n' > "$host/credentials")
echo "${2:-3.0.1}" > "$host/firmware"
echo "1.0.0" > "$host/templates"
ln -sfn 127.0.0.1 "$run/hosts/192.168.1.250"
# The demo's own gateway, unless the table records one already: one that zkreboot
# restarted since stays the gateway that zkreboot and the demo's Ctrl-C stop.
if [ -s "$run/gateway.pid" ] && [ ! -s "$host/gateway.pid" ]; then cp "$run/gateway.pid" "$host/gateway.pid"; fi
echo "Host table:       $run/hosts (host 127.0.0.1, also named 192.168.1.250)"
