#!/usr/bin/env bash
# Runs inside the test's own X display and session bus (see run.sh): the installed program on a
# temporary home. Prints "N passed, N failed" and exits non-zero on a failure.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
prefix="$1"
work="$2"
watcher_program="$3"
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

source "$here/tray.sh"

# Quits from the tray menu as a host does: once the menu offers it, one click, which the program
# answers before it ends (a host left without a reply reports an error). `limit` seconds at most
# for the menu to come.
quit_from_tray() {  # quit_from_tray [LIMIT]
  check "the tray menu has quit" wait_for "${1:-$WAIT}" tray_has 'Quit Quorvel'
  check "the tray's quit is answered" click_tray 'Quit Quorvel'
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

# A tray host's watcher on the session bus: started with its output in $work/watcher.log, ended.
watcher=""
start_watcher() {
  "$watcher_program" >"$work/watcher.log" 2>&1 &
  watcher=$!
  wait_for 10 grep -q watching "$work/watcher.log"
}
stop_watcher() {
  [ -n "$watcher" ] || return 0
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  watcher=""
}

export HOME="$work/home"
mkdir -p "$HOME"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_DATA_DIRS="$prefix/share:/usr/share"

# The desktop has a tray host until a case takes it away.
check "a tray host watches the bus" start_watcher

# 1. A start without arguments shows "main" and holds the program's bus name.
start first.log
first=$started
check "first launch shows the main window" wait_for $WAIT viewable_main
check "first launch holds com.quorvel.desktop" wait_for $WAIT owner_of_app

# 2. A second launch ends at once and brings the running copy's window forward. It hands over
# before it builds anything of its own; its time and memory are printed (a sanitizer build on a
# busy machine says little about them, so they are not checked here).
/usr/bin/time -v "$program" >"$work/second.log" 2>"$work/second-time.log"
second=$?
check "a second launch exits 0" test "$second" -eq 0
elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/second-time.log")
rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/second-time.log")
echo "     a second launch took ${elapsed} s and at most ${rss} kB"
check "the first copy still runs" kill -0 "$first"
check "the main window is shown" wait_for $WAIT viewable_main

# 3. A link opened while it runs reaches the running copy, which stays one.
xdg-open "quorvel://open?tab=devices" >"$work/xdg-open.log" 2>&1
check "xdg-open hands the link over and ends" test $? -eq 0
check "the running copy is still the only one" test "$(pgrep -fc "$program")" -eq 1

# 4. Quit from the tray menu ends the program with 0 and lets the bus name go.
quit_from_tray
ended_with "$first"
check "quit exits 0 (was $code)" test "$code" -eq 0
check "the bus name is let go" wait_for $WAIT no_owner_of_app

# 4b. The page's storage and WebKit's caches are kept in the program's data folder, never in the
# folders WebKit would name after the program in the user's cache and data folders.
check "no WebKit cache folder named after the program" test ! -e "$HOME/.cache/quorvel-desktop"
check "no WebKit data folder named after the program" test ! -e "$HOME/.local/share/quorvel-desktop"
check "the web views' storage is in the data folder" test -d "$HOME/.local/share/quorvel/WebKit"

# 4c. Every quit from the tray is answered before the program ends: the host's call got no reply
# when the program ended before the bus connection's own thread wrote it (4 of 6 quits of a
# release build). The leak check at the end of a sanitizer build's run is left out here: it
# holds the end long enough to hide the race.
for round in 1 2 3 4; do
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" start "quit-$round.log"
  quitting=$started
  quit_from_tray
  ended_with "$quitting"
  check "quit $round exits 0 (was $code)" test "$code" -eq 0
done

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
quit_from_tray
ended_with "$bg"
check "quit exits 0 (was $code)" test "$code" -eq 0

# 6. Two launches at once: one copy runs, the other hands over and ends with 0.
start twin-a.log
twin_a=$started
start twin-b.log
twin_b=$started
check "one of two launches at once holds the bus name" wait_for $WAIT owner_of_app
# The other hands over and ends, however slow its start (a loaded machine took more than 3 s).
one_ended() { ! kill -0 "$twin_a" 2>/dev/null || ! kill -0 "$twin_b" 2>/dev/null; }
check "the other of two launches at once ends" wait_for $WAIT one_ended
sleep 1
running=0
for p in "$twin_a" "$twin_b"; do kill -0 "$p" 2>/dev/null && running=$((running + 1)); done
check "one of two launches at once keeps running (running: $running)" test "$running" -eq 1
quit_from_tray
ended_with "$twin_a"; code_a=$code
ended_with "$twin_b"; code_b=$code
check "both end with 0 (were $code_a and $code_b)" test "$code_a" -eq 0 -a "$code_b" -eq 0

# 7. Without a usable HOME the program stops before anything, with a text naming what is wrong:
# no bus name is taken and nothing is made, neither in the folder it was started from nor where
# HOME points (a missing HOME was made with all its parents).
printf 'not a folder' >"$work/home-file"
mkdir -p "$work/home-read-only" && chmod 555 "$work/home-read-only"
# Root writes anywhere unless it gives up the right to override permissions.
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --bounding-set=-dac_override,-dac_read_search --)
home_cases=(
  "unset||HOME is not set"
  "empty||HOME is empty"
  "relative|rel/home|HOME is relative: rel/home"
  "missing|$work/no-such/home|HOME does not exist: $work/no-such/home"
  "file|$work/home-file|HOME is not a folder: $work/home-file"
  "read-only|$work/home-read-only|HOME is read-only: $work/home-read-only"
)
for home_case in "${home_cases[@]}"; do
  IFS='|' read -r what value says <<<"$home_case"
  cwd="$work/cwd-$what"
  mkdir -p "$cwd"
  dbus-monitor --session "type='signal',member='NameOwnerChanged',arg0='com.quorvel.desktop'" >"$work/monitor-$what.log" 2>&1 &
  monitor=$!
  sleep 0.5
  home_env=(HOME="$value")
  [ "$what" != unset ] || home_env=(-u HOME)
  # The launcher checks first; the program itself, started on its own, checks the same.
  for run in launcher program; do
    binary="$program"
    [ "$run" = launcher ] || binary="$prefix/lib/quorvel/quorvel-desktop-app"
    (cd "$cwd" && env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME "${home_env[@]}" "${as_user[@]}" timeout 120 "$binary") \
      >"$work/home-$what-$run.log" 2>&1
    code=$?
    check "HOME $what: the $run stops with 101 (was $code)" test "$code" -eq 101
    check "HOME $what: the $run says \"$says\"" grep -qxF "quorvel-desktop: $says" "$work/home-$what-$run.log"
  done
  sleep 0.5
  kill "$monitor" 2>/dev/null; wait "$monitor" 2>/dev/null
  check "HOME $what makes nothing in the working folder" test -z "$(ls -A "$cwd")"
  check "HOME $what takes no bus name" bash -c "! grep -q 'com.quorvel.desktop' '$work/monitor-$what.log'"
done
check "a missing HOME is not made, nor its parent" test ! -e "$work/no-such"
check "a read-only HOME stays empty" test -z "$(ls -A "$work/home-read-only")"
chmod 755 "$work/home-read-only"

# 8. Quit right after a start by a link, while its event may still wait for the page: the
# program ends at once with 0 and nothing touches what was freed (the build checks memory use).
start quick.log "quorvel://scan"
quick=$started
check "a start by a link shows the main window" wait_for $WAIT viewable_main
quit_from_tray
ended_with "$quick"
check "quit right after the start exits 0 (was $code)" test "$code" -eq 0
check "and nothing touched what was freed" bash -c "! grep -q 'Sanitizer' '$work/quick.log'"

# 9. Without a session bus one running copy can't be claimed and there is no tray: the copy goes
# on alone with its main window (a background start too, as nothing else could bring it back),
# and closing that window ends it with 0.
for args in "" "--background"; do
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" start "alone$args.log" $args
  alone=$started
  check "without a session bus the main window is shown ($args)" wait_for $WAIT viewable_main
  check "it says the tray is left out ($args)" grep -q "the tray icon is left out: cannot reach the session bus" "$work/alone$args.log"
  check "and writes that to quorvel.log ($args)" grep -q '"kind":"no_tray","reason":"cannot reach the session bus' \
    "$XDG_DATA_HOME/quorvel/quorvel.log"
  window=$(viewable_main)
  check "the window is asked to close ($args)" "$here/close_window.py" "$window"
  ended_with "$alone"
  check "closing it exits 0 ($args, was $code)" test "$code" -eq 0
done

# 9b. With no bus named at all (no DBUS_SESSION_BUS_ADDRESS, no user bus) no bus is started for
# the program (GIO's dbus-launch would leave one running and write ~/.dbus into the home): it runs
# alone without its tray icon, says so once, and closing its window ends it with 0.
# The processes of a bus started for the program (dbus-launch and its daemon carry its home).
own_buses() {
  local pid
  for pid in $(pgrep -x dbus-launch) $(pgrep -x dbus-daemon); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "HOME=$HOME" && echo "$pid"
  done
}
env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR "$program" >"$work/unnamed-bus.log" 2>&1 &
unnamed=$!
pids+=("$unnamed")
check "with no bus named the main window is shown" wait_for $WAIT viewable_main
check "it says once that the tray is left out" test "$(grep -c 'the tray icon is left out' "$work/unnamed-bus.log")" -eq 1
check "and writes that to quorvel.log" grep -q '"kind":"no_tray","reason":"cannot reach the session bus: none is named' \
  "$XDG_DATA_HOME/quorvel/quorvel.log"
check "no bus is started for it" test -z "$(own_buses)"
window=$(viewable_main)
check "the window is asked to close" "$here/close_window.py" "$window"
ended_with "$unnamed"
check "closing it exits 0 (was $code)" test "$code" -eq 0
left=$(own_buses)
check "no bus process is left (left: ${left//$'\n'/ })" test -z "$left"
check "nothing of a bus is written into the home" test ! -e "$HOME/.dbus"
for p in $left; do kill "$p" 2>/dev/null; done

# 10. The page's web process ends (killed, as the out-of-memory killer would): the program stays
# up with its bus name, says so in one line and loads the page again in a new web process, at
# once and, when it ends again straight away, a few seconds later.
web_process() { pgrep -P "$1" -f WebKitWebProcess | head -1; }
painted() { grep -c '^painted$' "$work/$1" 2>/dev/null; }
painted_at_least() { [ "$(painted "$1")" -ge "$2" ]; }
QUORVEL_BENCH_FRAMES=1 start page.log
paged=$started
check "the page is drawn" wait_for 60 painted_at_least page.log 1
old=$(web_process "$paged")
check "the page has a web process" test -n "$old"
kill -9 "$old"
check "a new web process draws the page again" wait_for 20 painted_at_least page.log 2
check "the program lives on" kill -0 "$paged"
check "and holds its bus name" owner_of_app
check "it says the page ended, once" test "$(grep -c 'the page of window `main`' "$work/page.log")" -eq 1
new=$(web_process "$paged")
check "the page runs in a new web process" test -n "$new" -a "$new" != "$old"
kill -9 "$new"
check "ended again at once, the page comes back again" wait_for 30 painted_at_least page.log 3
check "the program lives on after two ends" kill -0 "$paged"
quit_from_tray 20
ended_with "$paged"
check "quit exits 0 (was $code)" test "$code" -eq 0

# 11. With the menu bar off the tray icon is hidden: closing the window closes it, the program
# runs on with its background work, and a launch brings a window back.
mkdir -p "$XDG_DATA_HOME/quorvel"
cp "$XDG_DATA_HOME/quorvel/settings.json" "$work/settings.json" 2>/dev/null
echo '{"settings_version":1,"background":{"menu_bar":false}}' >"$XDG_DATA_HOME/quorvel/settings.json"
start no-menu-bar.log
plain=$started
check "with the menu bar off the window is shown" wait_for 60 viewable_main
window=$(viewable_main)
check "the window is asked to close" "$here/close_window.py" "$window"
check "the window closes" wait_for 10 no_viewable_main
sleep 1
"$program" >"$work/no-menu-bar-again.log" 2>&1
check "a launch after the close exits 0" test $? -eq 0
reached() { viewable_main || ! kill -0 "$plain" 2>/dev/null; }
check "a window is mapped again, or the program has ended" wait_for 20 reached
kill "$plain" 2>/dev/null; wait "$plain" 2>/dev/null
rm -f "$XDG_DATA_HOME/quorvel/settings.json"
[ -f "$work/settings.json" ] && cp "$work/settings.json" "$XDG_DATA_HOME/quorvel/settings.json"

# 12. No tray host (no watcher on the bus): a background start shows its window, as nothing else
# could bring it back; once a host comes the icon registers with it and closing the window keeps
# the program in the menu bar; with the host gone again, closing the window ends it with 0.
stop_watcher
start unhosted.log --background
unhosted=$started
check "without a tray host a background start shows the window" wait_for 60 viewable_main
check "a tray host comes" start_watcher
check "the icon registers with it" wait_for 10 grep -q "registered org.kde.StatusNotifierItem-$unhosted-" "$work/watcher.log"
window=$(viewable_main)
check "the window is asked to close" "$here/close_window.py" "$window"
check "with a host the window hides" wait_for 10 no_viewable_main
sleep 1
check "and the program runs on" kill -0 "$unhosted"
stop_watcher
"$program" >"$work/unhosted-again.log" 2>&1
check "a launch shows the window again" wait_for 10 viewable_main
window=$(viewable_main)
check "the window is asked to close" "$here/close_window.py" "$window"
ended_with "$unhosted"
check "without a host closing it exits 0 (was $code)" test "$code" -eq 0
check "a tray host comes back" start_watcher

# 13. A running copy that does not answer (stopped): a later launch gives up within seconds with
# a line on standard error and a code that is not 0, instead of waiting for ever.
start stopped.log
stopped=$started
check "a copy runs" wait_for 60 viewable_main
kill -STOP "$stopped"
launched_at=$SECONDS
"$program" >"$work/to-stopped.out" 2>"$work/to-stopped.err"
code=$?
took=$((SECONDS - launched_at))
check "the launch gives up with a code that is not 0 (was $code)" test "$code" -ne 0
check "within a few seconds (took $took s)" test "$took" -le 12
check "and says so" grep -q "does not answer" "$work/to-stopped.err"
kill -CONT "$stopped"
quit_from_tray 20
ended_with "$stopped"
check "the woken copy quits with 0 (was $code)" test "$code" -eq 0

stop_watcher

for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
