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

# Whether a server takes a connection within 3 s: on a local socket (a path; one that starts
# with "@" is in the abstract namespace), or on TCP with a host and a port. A socket file left by
# a server that is gone refuses it. Perl is on every Debian system (perl-base is essential).
answers() {  # answers unix PATH | answers tcp HOST PORT
  timeout 5 perl -MIO::Socket::UNIX -MIO::Socket::INET -e '
    my ($kind, $where, $port) = @ARGV;
    $where =~ s/^@/\0/ if $kind eq "unix";
    my $s = $kind eq "unix"
      ? IO::Socket::UNIX->new(Type => IO::Socket::SOCK_STREAM(), Peer => $where)
      : IO::Socket::INET->new(PeerAddr => $where, PeerPort => $port, Proto => "tcp", Timeout => 3);
    exit($s ? 0 : 1);' "$@" 2>/dev/null
}

# Whether the Wayland display WAYLAND_DISPLAY names answers on its socket (a name is looked for in
# XDG_RUNTIME_DIR).
wayland_answers() {
  local socket="${WAYLAND_DISPLAY:-}"
  [ -n "$socket" ] || return 1
  [ "${socket#/}" != "$socket" ] || socket="${XDG_RUNTIME_DIR:-/nonexistent}/$socket"
  [ -S "$socket" ] && answers unix "$socket"
}

# Whether the X display DISPLAY names answers: asked with xdpyinfo where it is installed, else a
# connection to its server is tried: the local socket (or its abstract twin), or TCP port 6000 plus
# the display's number on a remote host.
x_answers() {
  [ -n "${DISPLAY:-}" ] || return 1
  if command -v xdpyinfo >/dev/null 2>&1; then
    timeout 10 xdpyinfo >/dev/null 2>&1
    return
  fi
  local host="${DISPLAY%:*}" number="${DISPLAY##*:}"
  number="${number%%.*}"
  host="${host#*/}"
  case "$number" in '' | *[!0-9]*) return 1 ;; esac
  if [ -z "$host" ] || [ "$host" = unix ]; then
    answers unix "/tmp/.X11-unix/X$number" || answers unix "@/tmp/.X11-unix/X$number"
  else
    answers tcp "$host" $((6000 + number))
  fi
}

if [ "${1:-}" = desktop ]; then
  shift
  # Asked first, so a machine without a display learns it before a build.
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh desktop: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session" >&2
    exit 2
  fi
  if ! wayland_answers && ! x_answers; then
    echo "run.sh desktop: the display does not answer (DISPLAY=${DISPLAY:-} WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-}); start it from a desktop session" >&2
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
