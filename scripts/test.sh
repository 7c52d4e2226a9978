#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds everything and runs every test natively;
# then the gateway and its tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# cross-built for armhf under qemu-arm, and under ThreadSanitizer; then every fuzz
# target over its corpus and a short run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --all

# Every test must run here: one that would be skipped for a missing tool or right
# fails instead.
export KV3_NO_SKIP=1

# Most tests spend their time waiting on child processes, sockets and pseudo-terminals:
# ctest runs twice as many at once as there are CPUs.
test_jobs=$((2 * $(nproc)))
run_suite() {
    local dir=$1; shift
    echo "=== $dir: configure and build"
    cmake -S . -B "$dir" -G Ninja -DKV3_WERROR=ON "$@" >/dev/null
    ninja -C "$dir"
    echo "=== $dir: tests"
    (cd "$dir" && ctest -j"$test_jobs" --output-on-failure --timeout 300)
}

# The optimised builds keep line tables only (-g1): all that backtraces and the
# sanitizers' reports need, and a third less compile time than full debug information.
optimised=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
           "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

run_suite build/native "${optimised[@]}"
# The gateway (what the device runs) three more times. The PC programs' readers of
# files and replies run under the sanitizers in the fuzz targets.
run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKV3_SANITIZE=ON -DKV3_GATEWAY_ONLY=ON -DKV3_BENCH=OFF
run_suite build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake "${optimised[@]}" -DKV3_GATEWAY_ONLY=ON -DKV3_BENCH=OFF
# The gateway's libraries and their tests under ThreadSanitizer (the PC programs
# stay out: the window toolkit's own threads report there). A race report fails
# the test that shows it.
(
    # Tests run the gateway in a child process forked from the test program, whose
    # own threads do not run there.
    export TSAN_OPTIONS="halt_on_error=1 exitcode=66 die_after_fork=0 ${TSAN_OPTIONS:-}"
    run_suite build/tsan "${optimised[@]}" -DKV3_TSAN=ON -DKV3_GATEWAY_ONLY=ON -DKV3_BENCH=OFF
)
echo "=== fuzz targets"
bash scripts/fuzz.sh --ci
echo "=== all tests passed"
