# What the peer test scripts share; source it.
#   fail <text>   says why the test failed and ends it with 1
#   skip <text>   a test that cannot run here: exits 77 (counted as skipped), or
#                 fails where every test must run (KV3_NO_SKIP=1, set by scripts/test.sh)
#   free_port     a loopback TCP port that nobody uses at this moment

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

free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
