#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
# The benchmarks are built here too, so a change that breaks one shows at once; on two processors
# or fewer they are left to scripts/bench.sh, which keeps the whole run within the machine's time.
bench=ON
[ "$jobs" -gt 2 ] || bench=OFF
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON -DQUORVEL_TESTS=ON -DQUORVEL_BENCH=$bench >/dev/null
cmake --build build/test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Many cases wait on the programs they start: two more at once than there are processors keeps
# the processors busy (on two loaded processors the cases took 23 minutes rather than 30).
ctest --test-dir build/test --output-on-failure -j "$((jobs + 2))"
