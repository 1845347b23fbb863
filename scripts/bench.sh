#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them (or the ones named as arguments).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for b in build/release/bench/bench_*; do [ -x "$b" ] && names+=("$(basename "$b")"); done
fi
for n in "${names[@]}"; do
  echo "== $n"
  "build/release/bench/$n"
done
