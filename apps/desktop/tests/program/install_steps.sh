#!/usr/bin/env bash
# `cmake --install` from the build folder $1 onto a temporary home, with stand-ins for
# update-desktop-database and xdg-mime that hang or fail: the install ends within its bound with
# the program in place, and each step's trouble is a warning.
set -uo pipefail
build="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() {  # check NAME COMMAND...
  if "${@:2}"; then
    passed=$((passed + 1)); echo "ok   $1"
  else
    failed=$((failed + 1)); echo "FAIL $1"
  fi
}

standin() {  # standin NAME SCRIPT-BODY: a program of that name in $work/bin
  mkdir -p "$work/bin"
  printf '#!/bin/sh\n%s\n' "$2" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}

install_once() {  # install_once CASE: installs into $work/CASE; the log in $work/CASE.log
  local home="$work/$1-home" start=$SECONDS
  mkdir -p "$home"
  PATH="$work/bin:$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    QUORVEL_INSTALL_STEP_TIMEOUT=2 cmake --install "$build" --prefix "$work/$1" >"$work/$1.log" 2>&1
  code=$?
  took=$((SECONDS - start))
}

# Both steps hang: each is stopped at its bound, and the install still ends well. The bound
# checked is far below the steps' own 613 s yet leaves room for copying a sanitizer build on a
# loaded machine (21 s was seen).
standin update-desktop-database 'sleep 613'
standin xdg-mime 'sleep 613'
install_once hanging
check "an install with hanging steps ends with 0 (was $code)" test "$code" -eq 0
check "an install with hanging steps ends within its bounds (took $took s)" test "$took" -lt 120
check "the program is installed" test -L "$work/hanging/bin/quorvel-desktop"
check "the desktop entry is installed" test -f "$work/hanging/share/applications/quorvel-desktop.desktop"
entry="$work/hanging/share/applications/quorvel-desktop.desktop"
check "the desktop entry names the program's icon" grep -qx "Icon=quorvel-desktop" "$entry"
check "the desktop entry is valid" desktop-file-validate "$entry"
# A PNG whose header says 64 x 64.
icon_header=$(head -c 24 "$work/hanging/share/icons/hicolor/64x64/apps/quorvel-desktop.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')
check "the icon is in the hicolor theme" test "$icon_header" = 89504e470d0a1a0a0000000d494844520000004000000040
check "the index step's time-out is a warning" grep -q "update-desktop-database could not index" "$work/hanging.log"
check "the scheme step's time-out is a warning" grep -q "xdg-mime could not register" "$work/hanging.log"
check "no step is left running" bash -c "! pgrep -x -f 'sleep 613' >/dev/null"

# A step that fails says how.
standin update-desktop-database 'exit 0'
standin xdg-mime 'exit 3'
install_once failing
check "an install with a failing step ends with 0 (was $code)" test "$code" -eq 0
check "the failing step is a warning with its code" grep -q "quorvel: links: 3" "$work/failing.log"
check "a step that worked says nothing" bash -c "! grep -q 'update-desktop-database could not' '$work/failing.log'"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
