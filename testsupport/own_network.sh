#!/bin/sh
# Runs a test in a network of its own: a network namespace whose only interface,
# loopback, is up. No other test's listener, connection or source port is in it, so
# no test can take another's port or talk to another's server, however many run at
# once. Making a namespace needs root, as CI runs; elsewhere the test runs in the
# machine's network as it is.
#   own_network.sh <program> [args...]
# The test and its children see KV3_OWN_NETWORK=1 (testsupport's port helpers hand
# out ports by it).
if [ "$(id -u)" -ne 0 ] || [ -n "${KV3_OWN_NETWORK:-}" ]; then
    exec "$@"
fi
export KV3_OWN_NETWORK=1
exec unshare --net -- /bin/sh -c 'ip link set dev lo up && exec "$@"' own_network "$@"
