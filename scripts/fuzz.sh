#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs them.
#
#   scripts/fuzz.sh --build               only build them
#   scripts/fuzz.sh --ci                  each target over its corpus, then a short run
#                                         of a fixed number of inputs from a fixed seed,
#                                         as many at once as there are CPUs; each with a
#                                         TMPDIR of its own that it must leave empty
#   scripts/fuzz.sh <seconds> [target...] each target (all, or those named) in turn for
#                                         that long
#
# A long run keeps the inputs it found in build/fuzz/corpus/<target>/ and writes
# what fails (crash-*, leak-*, timeout-*, oom-*) to build/fuzz/findings/<target>/.
# FUZZ_JOBS=<n> runs n targets at once (default 1). Any failure ends the script
# with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 --build | --ci | <seconds> [target...]" >&2; exit 2; }
[ $# -ge 1 ] || usage

build=build/fuzz
export CC=clang-14 CXX=clang++-14
echo "=== $build: configure and build"
cmake -S . -B "$build" -G Ninja -DKV3_WERROR=ON -DKV3_FUZZ=ON -DCMAKE_BUILD_TYPE=None >/dev/null
ninja -C "$build" fuzz_targets
[ "$1" != "--build" ] || exit 0

targets=()
for f in "$build"/fuzz/fuzz_*; do
    [ -x "$f" ] && targets+=("$(basename "$f" | sed 's/^fuzz_//')")
done

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs per target in CI: the targets that start app threads or write files are
# slower per input.
ci_runs() {
    case $1 in
        mapline) echo 200 ;;
        dbsave|telnet|tunnel|hartip|mbrtu) echo 500 ;;
        recexport_dump) echo 1000 ;;
        *) echo 3000 ;;
    esac
}

run_ci() {
    local t=$1 scratch left
    scratch=$(mktemp -d)
    mkdir "$scratch.tmp"
    # New inputs go to the scratch directory (the first one named): the committed
    # corpus stays as it is.
    if ! TMPDIR="$scratch.tmp" "$build/fuzz/fuzz_$t" -seed=1 -runs="$(ci_runs "$t")" -timeout=30 \
            -artifact_prefix="$scratch/" "$scratch" "fuzz/corpus/$t" >"$scratch.log" 2>&1; then
        tail -n 60 "$scratch.log"
        echo "=== fuzz $t: FAILED (input kept in $scratch)"
        return 1
    fi
    left=$(ls -A "$scratch.tmp")
    rm -rf "$scratch.tmp"
    if [ -n "$left" ]; then
        echo "=== fuzz $t: FAILED (left in its TMPDIR: ${left//$'\n'/ })"
        return 1
    fi
    echo "=== fuzz $t: $(grep -E '^Done' "$scratch.log" || echo done)"
    rm -rf "$scratch" "$scratch.log"
}

# The targets' scratch folders, which belong under TMPDIR.
scratch_in_tmp() {
    local d
    for d in /tmp/kv3fuzz.*; do
        [ ! -e "$d" ] || echo "$d"
    done
}

run_long() {
    local t=$1 seconds=$2
    mkdir -p "$build/corpus/$t" "$build/findings/$t"
    echo "=== fuzz $t for $seconds s"
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$t/" "$build/corpus/$t" "fuzz/corpus/$t" \
        >"$build/findings/$t.log" 2>&1 || { tail -n 60 "$build/findings/$t.log"; return 1; }
    grep -E '^Done|stat::number_of_executed_units' "$build/findings/$t.log" || true
}

status=0
if [ "$1" = "--ci" ]; then
    # Each run is one process on one CPU: as many at once as there are CPUs.
    jobs=$(nproc)
    run() { run_ci "$1"; }
    in_tmp=$(scratch_in_tmp)
else
    seconds=$1; shift
    [[ $seconds =~ ^[0-9]+$ ]] || usage
    [ $# -eq 0 ] || targets=("$@")
    jobs=${FUZZ_JOBS:-1}
    run() { run_long "$1" "$seconds"; }
fi
for t in "${targets[@]}"; do
    [ -x "$build/fuzz/fuzz_$t" ] || { echo "no fuzz target $t" >&2; exit 2; }
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || status=1; done
    run "$t" &
done
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || status=1; done
if [ "$1" = "--ci" ]; then
    made=$(comm -13 <(echo "$in_tmp") <(scratch_in_tmp))
    if [ -n "$made" ]; then
        echo "=== fuzz: FAILED (made in /tmp, not under TMPDIR: ${made//$'\n'/ })"
        status=1
    fi
fi
exit $status
