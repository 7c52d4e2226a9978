#!/usr/bin/env bash
# Debian's mbpoll against the TCP slave behind the inet daemon: reads and writes of
# every conversion, the bit tables, and the exceptions it can provoke (an unmapped
# start register, a read-only tag).
#
#   mbpoll_peer.sh <fixture command...>
source "$(dirname "$0")/peerlib.sh"
start_gateway "$@"

# mbpoll with PDU addresses (-0), one poll, on the slave's port; its output.
poll() {
    mbpoll -m tcp -p "$tcp_port" -a 1 -0 -1 -o 5 "$@" 2>&1 || true
}

# want <what> <expected text> <mbpoll arguments...>
want() {
    local what=$1 expected=$2
    shift 2
    local out
    out=$(poll "$@")
    grep -qF -- "$expected" <<<"$out" || fail "$what: wanted [$expected] in:
$out"
    echo "ok: $what"
}

want "INT16" $'[0]: \t1234' -r 0 127.0.0.1
want "input register" $'[0]: \t1234' -t 3 -r 0 127.0.0.1
want "INT32" $'[20]: \t-100000' -t 4:int -B -r 20 127.0.0.1
want "INT32 words swapped" $'[22]: \t305419896' -t 4:int -r 22 127.0.0.1
want "FLOAT" $'[30]: \t3.5' -t 4:float -B -r 30 127.0.0.1
want "DOUBLE" $'[40]: \t0xC002' -t 4:hex -r 40 -c 4 127.0.0.1
want "STRING" $'[53]: \t0x4748' -t 4:hex -r 50 -c 4 127.0.0.1
want "coils" $'[1]: \t0' -t 0 -r 0 -c 2 127.0.0.1
want "discrete inputs" $'[0]: \t1' -t 1 -r 0 -c 2 127.0.0.1

want "write INT16" "Written 1 references" -r 2 127.0.0.1 4321
want "read back INT16" $'[2]: \t4321' -r 2 127.0.0.1
want "write 10 registers" "Written 10 references" -r 2 127.0.0.1 1 2 3 4 5 6 7 8 9 10
want "read back 10 registers" $'[11]: \t10' -r 2 -c 10 127.0.0.1
want "write INT32" "Written 1 references" -t 4:int -B -r 20 127.0.0.1 -- -7654321
want "read back INT32" $'[20]: \t-7654321' -t 4:int -B -r 20 127.0.0.1
want "write INT32 words swapped" "Written 1 references" -t 4:int -r 22 127.0.0.1 19088743
want "read back INT32 words swapped" $'[22]: \t19088743' -t 4:int -r 22 127.0.0.1
want "write FLOAT" "Written 1 references" -t 4:float -B -r 30 127.0.0.1 -- -12.75
want "read back FLOAT" $'[30]: \t-12.75' -t 4:float -B -r 30 127.0.0.1
want "write DOUBLE" "Written 4 references" -t 4:hex -r 40 127.0.0.1 0x4009 0x21FB 0x5444 0x2D18
want "read back DOUBLE" $'[43]: \t0x2D18' -t 4:hex -r 40 -c 4 127.0.0.1
want "write STRING" "Written 4 references" -t 4:hex -r 50 127.0.0.1 0x5758 0x595A 0x3132 0x3334
want "read back STRING" $'[51]: \t0x595A' -t 4:hex -r 50 -c 4 127.0.0.1
want "write coil" "Written 1 references" -t 0 -r 1 127.0.0.1 1
want "read back coil" $'[1]: \t1' -t 0 -r 0 -c 2 127.0.0.1

want "exception 2: unmapped start register" "Illegal data address" -r 100 127.0.0.1
want "exception 2: read-only tag" "Illegal data address" -r 1 127.0.0.1 99
want "read-only tag kept" $'[1]: \t7' -r 1 127.0.0.1
echo "mbpoll: all passed"
