#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the gateway and shows its runtime at work:
# the app threads, queues and event flags measured against each other.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/native
build/native/bench/runtime_bench --benchmark_min_time=0.2
