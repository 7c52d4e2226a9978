#!/usr/bin/env bash
# A libmodbus master against the TCP slave behind the inet daemon: every
# conversion read and written, the bit tables, exceptions 1 to 3, then 60 masters at
# once, each on its own connection.
#
#   libmodbus_peer.sh <mb_libmodbus_client> <fixture command...>
client=$1
shift
source "$(dirname "$0")/peerlib.sh"
start_gateway "$@"

"$client" check 127.0.0.1 "$tcp_port" || fail "libmodbus checks"
"$client" load 127.0.0.1 "$tcp_port" 60 20 || fail "60 masters at once"
echo "libmodbus: all passed"
