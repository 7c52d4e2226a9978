# Shared by the peer test scripts (bash): a failure, a skip, and a free port.
#
#   source <source dir>/testsupport/peer.sh
#
# A script that cannot run here calls skip: it exits 77 to be counted as skipped,
# or fails where every test must run (KV3_NO_SKIP=1, set by scripts/test.sh).

fail() {
    echo "FAIL: $*"
    exit 1
}

skip() {
    if [ -n "${KV3_NO_SKIP:-}" ] && [ "${KV3_NO_SKIP}" != 0 ]; then
        fail "cannot run here (KV3_NO_SKIP is set): $*"
    fi
    echo "SKIP: $*"
    exit 77
}

# A TCP port of 127.0.0.1 that nobody uses at this moment.
free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
