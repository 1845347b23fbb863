#!/usr/bin/env bash
# Runs one benchmark as a test of the suite: the command given, its output shown as it comes.
# Fails when the command exits non-zero or prints no line whose first word is `ratio`; the times it
# prints are not judged here. QUORVEL_BENCH_SMALLEST=1 gives each its fewest repeats (bench_kit.h),
# QUORVEL_BENCH_ROUNDS=1 the browser benchmarks one round.
#   run_once.sh <program> [arguments...]
set -uo pipefail
export QUORVEL_BENCH_SMALLEST=1 QUORVEL_BENCH_ROUNDS=1
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
"$@" | tee "$output"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  echo "run_once: $(basename "$1") exited with $status" >&2
  exit 1
fi
if ! grep -Eq '^[[:space:]]*ratio' "$output"; then
  echo "run_once: $(basename "$1") printed no ratio line" >&2
  exit 1
fi
