#!/usr/bin/env bash
# The README's command for the desktop, `scripts/run.sh desktop`, on a temporary home and prefix:
#   run_command.sh no-display <build>: without a display, and on a display no server answers, it
#     says so, exits non-zero at once and installs nothing;
#   run_command.sh display <build>: on the display and session bus it runs in (tests/gtk/run.sh
#     dbus-run-session -- ...), it installs the build folder's programs with their desktop entry
#     and starts the program, which shows its window and a tray; the tray's "Quit Quorvel" ends
#     it and the script with 0.
# The build folder is used as it is (QUORVEL_RUN_BUILD): the suite makes no second, release build.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../../../.." && pwd)"
mode="$1"
build="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-run-command.XXXXXX")"
run_pid=""
cleanup() {
  [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export PREFIX="$work/prefix" QUORVEL_RUN_BUILD="$build"

fail() { echo "FAIL: $*" >&2; [ -f "$work/run.log" ] && sed 's/^/  run.sh: /' "$work/run.log" >&2; exit 1; }

wait_for() {  # wait_for SECONDS COMMAND...: whether it held within the time
  local end=$((SECONDS + $1))
  while [ $SECONDS -lt $end ]; do "${@:2}" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}

if [ "$mode" = no-display ]; then
  start=$SECONDS
  env -u DISPLAY -u WAYLAND_DISPLAY "$source_dir/scripts/run.sh" desktop >"$work/run.log" 2>&1
  code=$?
  [ "$code" -ne 0 ] || fail "run.sh desktop without a display exited 0"
  grep -q "no display" "$work/run.log" || fail "run.sh desktop without a display does not say so"
  [ ! -e "$PREFIX" ] || fail "run.sh desktop without a display installed into $PREFIX"
  [ $((SECONDS - start)) -lt 10 ] || fail "run.sh desktop without a display took $((SECONDS - start)) s"
  echo "ok   without a display: exit $code, \"$(head -1 "$work/run.log")\""
  # A display that names no server: the first number from 90 with no X socket nor lock.
  number=90
  while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
  start=$SECONDS
  DISPLAY=":$number" env -u WAYLAND_DISPLAY "$source_dir/scripts/run.sh" desktop >"$work/run.log" 2>&1
  code=$?
  [ "$code" -ne 0 ] || fail "run.sh desktop on a display without a server exited 0"
  grep -q "does not answer" "$work/run.log" || fail "run.sh desktop on a display without a server does not say so"
  [ ! -e "$PREFIX" ] || fail "run.sh desktop on a display without a server installed into $PREFIX"
  [ $((SECONDS - start)) -lt 20 ] || fail "run.sh desktop on a display without a server took $((SECONDS - start)) s"
  echo "ok   on DISPLAY=:$number, which no server answers: exit $code, \"$(head -1 "$work/run.log")\""

  # Where xdpyinfo is not installed: every program of the system but that one, linked by one ln
  # per folder (a process per program takes long on a busy machine); a name met twice keeps the
  # first folder's, as PATH would.
  mkdir -p "$work/bin"
  for dir in /usr/local/bin /usr/bin /bin; do
    programs=("$dir"/*)
    [ -e "${programs[0]}" ] && ln -s "${programs[@]}" "$work/bin/" 2>/dev/null
  done
  rm -f "$work/bin/xdpyinfo"
  [ -x "$work/bin/perl" ] && [ -x "$work/bin/timeout" ] || fail "the programs without xdpyinfo lack perl or timeout"
  # A socket file that its server left behind: bound, never listened on, closed.
  stale="$work/stale-wayland-0"
  perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Type => IO::Socket::SOCK_STREAM(), Local => $ARGV[0], Listen => 0) or die' "$stale" ||
    fail "could not make a stale socket"
  # A TCP port nothing listens on, as a remote display's.
  port=$(perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1)->sockport')
  for case in "wayland:WAYLAND_DISPLAY=$stale" "tcp:DISPLAY=127.0.0.1:$((port - 6000))"; do
    name="${case%%:*}" setting="${case#*:}"
    start=$SECONDS
    env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin" "$setting" "$source_dir/scripts/run.sh" desktop >"$work/run.log" 2>&1
    code=$?
    [ "$code" -ne 0 ] || fail "run.sh desktop without xdpyinfo on a dead $name display exited 0"
    grep -q "does not answer" "$work/run.log" || fail "run.sh desktop without xdpyinfo on a dead $name display does not say so"
    [ ! -e "$PREFIX" ] || fail "run.sh desktop without xdpyinfo on a dead $name display installed into $PREFIX"
    [ $((SECONDS - start)) -lt 20 ] || fail "run.sh desktop without xdpyinfo on a dead $name display took $((SECONDS - start)) s"
    echo "ok   without xdpyinfo, $setting: exit $code"
  done
  exit 0
fi

[ "$mode" = display ] || fail "unknown mode $mode"
[ -n "${DISPLAY:-}" ] || fail "no display to run on"
owner_of_app() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetNameOwner com.quorvel.desktop; }
viewable_main() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Quorvel"/ {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}
source "$here/tray.sh"

"$source_dir/scripts/run.sh" desktop >"$work/run.log" 2>&1 &
run_pid=$!
# A start under the sanitizers on a busy machine is slow; a passing run never waits this out.
wait_for 120 owner_of_app || fail "the program never took its bus name"
wait_for 120 viewable_main || fail "the program's window never showed"
[ -x "$PREFIX/lib/quorvel/quorvel-desktop-app" ] || fail "the program is not in $PREFIX/lib/quorvel"
[ "$(readlink "$PREFIX/bin/quorvel-desktop")" = ../lib/quorvel/quorvel-desktop ] || fail "no $PREFIX/bin/quorvel-desktop link"
grep -qx "Exec=$PREFIX/bin/quorvel-desktop %u" "$PREFIX/share/applications/quorvel-desktop.desktop" ||
  fail "the desktop entry does not start $PREFIX/bin/quorvel-desktop"
echo "ok   installed into the prefix with its desktop entry; the window shows"
wait_for 60 tray_has "Quit Quorvel" || fail "no \"Quit Quorvel\" in the tray menu"
click_tray "Quit Quorvel" || fail "the tray's \"Quit Quorvel\" was not answered"
end=$((SECONDS + 60))
while kill -0 "$run_pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.2; done
kill -0 "$run_pid" 2>/dev/null && fail "run.sh desktop still runs after the tray's Quit"
wait "$run_pid"
code=$?
run_pid=""
[ "$code" -eq 0 ] || fail "run.sh desktop ended with $code after the tray's Quit"
echo "ok   the tray's Quit ends the program and run.sh desktop with 0"
