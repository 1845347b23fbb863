#!/usr/bin/env bash
# Runs inside the test's own X display and session bus (see run.sh): the installed program on a
# temporary home. Prints "N passed, N failed" and exits non-zero on a failure.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
prefix="$1"
work="$2"
program="$prefix/bin/quorvel-desktop"
passed=0
failed=0
pids=()

check() {  # check NAME COMMAND...
  if "${@:2}"; then
    passed=$((passed + 1)); echo "ok   $1"
  else
    failed=$((failed + 1)); echo "FAIL $1"
  fi
}

# The id of the viewable top-level window titled "Quorvel", or nothing.
viewable_main() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Quorvel"/ {print $1}'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then echo "$id"; return 0; fi
  done
  return 1
}

# How long a step waits for the program (a window shown, the bus name held or let go, the tray
# menu up, an exit): on a busy machine a start under the sanitizers takes far longer than on an
# idle one, and a passing step never waits it out. Negative checks keep their own short pauses.
WAIT=90

wait_for() {  # wait_for SECONDS COMMAND...: whether it held within the time
  local end=$((SECONDS + $1))
  while [ $SECONDS -lt $end ]; do "${@:2}" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}

owner_of_app() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetNameOwner com.quorvel.desktop >/dev/null 2>&1; }
no_owner_of_app() { ! owner_of_app; }

# The tray menu's item with `label` (as the menu's layout names it), clicked over dbusmenu.
click_tray() {
  local name path=/StatusNotifierItem/Menu layout id
  name=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "org.kde.StatusNotifierItem-[0-9-]*" | head -1)
  [ -n "$name" ] || return 1
  layout=$(gdbus call --session --dest "$name" --object-path $path --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []')
  id=$(echo "$layout" | grep -o "([0-9]*, {[^}]*'label': <'$1'>" | head -1 | grep -o '^([0-9]*' | tr -d '(')
  [ -n "$id" ] || return 1
  gdbus call --session --dest "$name" --object-path $path --method com.canonical.dbusmenu.Event \
    "$id" clicked '<"">' 0 >/dev/null
}

start() {  # start LOG ARGS...: the program in the background; its pid in $started
  "$program" "${@:2}" >"$work/$1" 2>&1 &
  started=$!
  pids+=("$started")
}

ended_with() {  # ended_with PID: waits up to $WAIT s for it; its exit code in $code (124 when it still runs)
  local end=$((SECONDS + WAIT))
  while kill -0 "$1" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.2; done
  if kill -0 "$1" 2>/dev/null; then code=124; return; fi
  wait "$1"
  code=$?
}
no_viewable_main() { ! viewable_main; }

export HOME="$work/home"
mkdir -p "$HOME"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_DATA_DIRS="$prefix/share:/usr/share"

# 1. A start without arguments shows "main" and holds the program's bus name.
start first.log
first=$started
check "first launch shows the main window" wait_for $WAIT viewable_main
check "first launch holds com.quorvel.desktop" wait_for $WAIT owner_of_app

# 2. A second launch ends at once and brings the running copy's window forward.
"$program" >"$work/second.log" 2>&1
second=$?
check "a second launch exits 0" test "$second" -eq 0
check "the first copy still runs" kill -0 "$first"
check "the main window is shown" wait_for $WAIT viewable_main

# 3. A link opened while it runs reaches the running copy, which stays one.
xdg-open "quorvel://open?tab=devices" >"$work/xdg-open.log" 2>&1
check "xdg-open hands the link over and ends" test $? -eq 0
check "the running copy is still the only one" test "$(pgrep -fc "$program")" -eq 1

# 4. Quit from the tray menu ends the program with 0 and lets the bus name go.
check "the tray menu has quit" wait_for $WAIT click_tray 'Quit Quorvel'
ended_with "$first"
check "quit exits 0 (was $code)" test "$code" -eq 0
check "the bus name is let go" wait_for $WAIT no_owner_of_app

# 5. "--background" with the menu bar on (the default) maps no window, yet runs with its tray.
start background.log --background
bg=$started
check "a background start holds the bus name" wait_for $WAIT owner_of_app
sleep 3
check "a background start maps no window" no_viewable_main
# ... and a second launch brings its window up.
"$program" >"$work/second-bg.log" 2>&1
check "a second launch to a background copy exits 0" test $? -eq 0
check "and shows its main window" wait_for $WAIT viewable_main
check "the tray menu has quit" wait_for $WAIT click_tray 'Quit Quorvel'
ended_with "$bg"
check "quit exits 0 (was $code)" test "$code" -eq 0

# 6. Two launches at once: one copy runs, the other hands over and ends with 0.
start twin-a.log
twin_a=$started
start twin-b.log
twin_b=$started
check "one of two launches at once holds the bus name" wait_for $WAIT owner_of_app
sleep 3
running=0
for p in "$twin_a" "$twin_b"; do kill -0 "$p" 2>/dev/null && running=$((running + 1)); done
check "one of two launches at once keeps running (running: $running)" test "$running" -eq 1
check "the tray menu has quit" wait_for $WAIT click_tray 'Quit Quorvel'
ended_with "$twin_a"; code_a=$code
ended_with "$twin_b"; code_b=$code
check "both end with 0 (were $code_a and $code_b)" test "$code_a" -eq 0 -a "$code_b" -eq 0

# 7. Without HOME the program stops before anything, with its text.
env -u HOME "$program" >"$work/nohome.log" 2>&1
code=$?
check "no HOME stops with 101 (was $code)" test "$code" -eq 101
check "no HOME says so" grep -q "HOME is not set" "$work/nohome.log"

# 8. Quit within the 3 s a launch link waits: the program ends at once with 0, and its waiting
# link thread reaches nothing of it afterwards (the build checks memory use).
start quick.log "quorvel://scan"
quick=$started
check "a start by a link shows the main window" wait_for $WAIT viewable_main
check "the tray menu has quit within the wait" wait_for $WAIT click_tray 'Quit Quorvel'
ended_with "$quick"
check "quit within the wait exits 0 (was $code)" test "$code" -eq 0
check "and nothing touched what was freed" bash -c "! grep -q 'Sanitizer' '$work/quick.log'"

# 9. Without a session bus one running copy can't be claimed and there is no tray: the copy goes
# on alone with its main window (a background start too, as nothing else could bring it back),
# and closing that window ends it with 0.
for args in "" "--background"; do
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" start "alone$args.log" $args
  alone=$started
  check "without a session bus the main window is shown ($args)" wait_for $WAIT viewable_main
  check "it says the tray is left out ($args)" grep -q "the tray icon is left out: cannot reach the session bus" "$work/alone$args.log"
  window=$(viewable_main)
  check "the window is asked to close ($args)" "$here/close_window.py" "$window"
  ended_with "$alone"
  check "closing it exits 0 ($args, was $code)" test "$code" -eq 0
done

for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
