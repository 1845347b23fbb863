#!/usr/bin/env bash
# Installs what is missing, makes a release build of the `quorvel` program and scans the home
# folder with it (read-only). Arguments, when given, replace `scan "$HOME"`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF >/dev/null
cmake --build build/run --target quorvel -j "$(nproc 2>/dev/null || echo 2)"
if [ $# -eq 0 ]; then
  set -- scan "$HOME"
fi
exec build/run/apps/cli/quorvel "$@"
