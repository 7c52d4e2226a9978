#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds everything and runs every test natively;
# then the gateway and its tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# cross-built for armhf under qemu-arm, and under ThreadSanitizer; then every fuzz
# target over its corpus and a short run.
#
# The builds after the first take the CPU time the suites leave idle: they run one
# after another in the background at the lowest priority while the suites run, and
# each suite starts once its own build is done.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --all

# Every test must run here: one that would be skipped for a missing tool or right
# fails instead.
export KV3_NO_SKIP=1

# The native suite spends most of its time waiting on child processes, sockets and
# pseudo-terminals: ctest runs four times as many tests at once as there are CPUs
# (as the suite is proven under load). The sanitizer, emulator and race-detector
# suites keep the CPUs busy themselves: twice as many.
native_jobs=$((4 * $(nproc)))
busy_jobs=$((2 * $(nproc)))

# Each phase's line tells the time of day, the seconds since the run began and the
# CPU time (user and system) its ended children have taken so far.
phase() {
    local cpu
    cpu=$(times | tail -n 1)
    echo "=== $(date -u +%H:%M:%S) +${SECONDS}s (cpu ${cpu}) $*"
}

configure_and_build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DKV3_WERROR=ON "$@" >/dev/null
    ninja -C "$dir"
}

run_tests() {
    local dir=$1 jobs=$2
    phase "$dir: tests"
    (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 300)
}

# Every build keeps line tables only (-g1): all that backtraces and the sanitizers'
# reports need, and a fifth to a third less compile time than full debug information.
optimised=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
           "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

# The gateway (what the device runs) three more times. The PC programs' readers of
# files and replies run under the sanitizers in the fuzz targets. The gateway's
# libraries and their tests run under ThreadSanitizer (the PC programs stay out: the
# window toolkit's own threads report there).
later_builds=(build/sanitize build/armhf build/tsan build/fuzz)
build_later() {
    case $1 in
        build/sanitize) configure_and_build "$1" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 \
                            -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DKV3_SANITIZE=ON -DKV3_GATEWAY_ONLY=ON -DKV3_BENCH=OFF ;;
        build/armhf) configure_and_build "$1" -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake "${optimised[@]}" \
                         -DKV3_GATEWAY_ONLY=ON -DKV3_BENCH=OFF ;;
        build/tsan) configure_and_build "$1" "${optimised[@]}" -DKV3_TSAN=ON -DKV3_GATEWAY_ONLY=ON -DKV3_BENCH=OFF ;;
        build/fuzz) bash scripts/fuzz.sh --build ;;
    esac
}

phase "build/native: configure and build"
configure_and_build build/native "${optimised[@]}"

# Each later build leaves its output in <dir>.log and its exit status in <dir>.status.
mkdir -p build
for dir in "${later_builds[@]}"; do rm -f "$dir.log" "$dir.status"; done
(
    renice -n 19 -p "$BASHPID" >/dev/null
    for dir in "${later_builds[@]}"; do
        status=0
        build_later "$dir" >"$dir.log" 2>&1 || status=$?
        phase "$dir: build ended with $status" >>"$dir.log"
        echo "$status" >"$dir.status"
    done
) &
builder=$!
# A run that ends early stops the builds too (ninja stops its compilers).
trap 'pkill -TERM -P "$builder" 2>/dev/null || true; kill "$builder" 2>/dev/null || true' EXIT

# Waits for a later build and shows its output; a failed build ends the run.
await_build() {
    local dir=$1
    phase "$dir: configure and build (in the background)"
    while [ ! -s "$dir.status" ]; do
        kill -0 "$builder" 2>/dev/null || { echo "the background builds ended before $dir"; exit 1; }
        sleep 1
    done
    cat "$dir.log"
    phase "$dir: built"
    [ "$(cat "$dir.status")" = 0 ] || { echo "=== $dir: build failed"; exit 1; }
}

run_tests build/native "$native_jobs"
await_build build/sanitize
run_tests build/sanitize "$busy_jobs"
await_build build/armhf
run_tests build/armhf "$busy_jobs"
await_build build/tsan
(
    # Tests run the gateway in a child process forked from the test program, whose
    # own threads do not run there. A race report fails the test that shows it.
    export TSAN_OPTIONS="halt_on_error=1 exitcode=66 die_after_fork=0 ${TSAN_OPTIONS:-}"
    run_tests build/tsan "$busy_jobs"
)
await_build build/fuzz
phase "fuzz targets"
bash scripts/fuzz.sh --ci
phase "all tests passed"
