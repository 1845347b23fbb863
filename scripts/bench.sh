#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them (or the ones named as arguments), each at
# its full size; those that open windows run on a virtual display of their own. Every one runs
# even when an earlier one fails; the script then names those that failed and exits 1.
set -euo pipefail
cd "$(dirname "$0")/.."
unset QUORVEL_BENCH_SMALLEST  # the suite's smallest runs only
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)"
# One line per benchmark: its name, then "display" when it needs one.
list=build/release/bench/benchmarks.txt
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  while read -r name _; do names+=("$name"); done <"$list"
fi
failed=()
for n in "${names[@]}"; do
  echo "== $n"
  runner=()
  if grep -qx "$n display" "$list"; then runner=(apps/desktop/tests/gtk/run.sh dbus-run-session --); fi
  "${runner[@]}" "build/release/bench/$n" || failed+=("$n")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
