#!/usr/bin/env bash
# Installs what is missing, makes a release build of the `quorvel` program and scans the home
# folder with it (read-only). Arguments, when given, replace `scan "$HOME"`.
#
# `run.sh desktop` does the same for the desktop program: it installs it (with its desktop entry
# and the quorvel: links) into ${PREFIX:-~/.local} and starts `quorvel-desktop` on the display.
# QUORVEL_RUN_BUILD names a build folder that already holds the built programs: it is used as it
# is, in place of installing packages and a release build in build/run (the tests install their
# own build this way, so CI makes no second build).
set -euo pipefail
cd "$(dirname "$0")/.."

build_targets() {  # build_targets TARGET...: prints the build folder that holds them
  if [ -n "${QUORVEL_RUN_BUILD:-}" ]; then
    echo "$QUORVEL_RUN_BUILD"
    return
  fi
  bash scripts/install-deps.sh >&2
  cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF >/dev/null
  cmake --build build/run --target "$@" -j "$(nproc 2>/dev/null || echo 2)" >&2
  echo build/run
}

if [ "${1:-}" = desktop ]; then
  shift
  # Asked first, so a machine without a display learns it before a build.
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh desktop: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session" >&2
    exit 2
  fi
  prefix="${PREFIX:-$HOME/.local}"
  build="$(build_targets quorvel-desktop quorvel)"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  echo "installed into $prefix; starting $prefix/bin/quorvel-desktop" >&2
  exec "$prefix/bin/quorvel-desktop" "$@"
fi

build="$(build_targets quorvel)"
if [ $# -eq 0 ]; then
  set -- scan "$HOME"
fi
exec "$build/apps/cli/quorvel" "$@"
