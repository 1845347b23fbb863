#!/usr/bin/env bash
# Drives a program through WebKitWebDriver and one of the interface's end-to-end scripts
# (e2e/webdriver.mjs unless named), on a temporary home where the program also handles the
# quorvel: scheme. Run it on a display and a session bus of its own:
#   run.sh dbus-run-session -- webdriver.sh <program> <screenshot.png> [script.mjs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
interface="$here/../../interface"
program="$1"
screenshot="$2"
script="$interface/e2e/${3:-webdriver.mjs}"

source "$here/remove_work.sh"
work="$(mktemp -d /tmp/quorvel-webdriver.XXXXXX)"
home="$work"
driver_pid=""
cleanup() {
  local status=$?
  if [ -n "$driver_pid" ]; then
    kill "$driver_pid" 2>/dev/null || true
    wait "$driver_pid" 2>/dev/null || true
  fi
  remove_work "$work" || true
  exit "$status"
}
trap cleanup EXIT
# QUORVEL_E2E_GEN_DEVHOME names gen_devhome: the home is then a generated developer home (seed 1,
# scale 0.01), and its manifest lies beside it, at $QUORVEL_E2E_MANIFEST.
if [ -n "${QUORVEL_E2E_GEN_DEVHOME:-}" ]; then
  "$QUORVEL_E2E_GEN_DEVHOME" "$work" --seed 1 --scale 0.01 >/dev/null
  home="$work/home"
  export QUORVEL_E2E_MANIFEST="$work/devhome.json"
fi
# A session's screenshot waits for the page's next presentation, which only the composited mode
# reports.
unset WEBKIT_DISABLE_COMPOSITING_MODE
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"

# A script may put stand-in programs here before it starts the program; they come first on PATH.
standins="$home/stand-ins"
mkdir -p "$standins"
export PATH="$standins:$PATH"

# quorvel: links opened with xdg-open start the program, as its installed entry does.
mkdir -p "$XDG_DATA_HOME/applications"
printf '[Desktop Entry]\nType=Application\nName=Quorvel\nExec=%s %%u\nMimeType=x-scheme-handler/quorvel;\nNoDisplay=true\n' \
  "$program" >"$XDG_DATA_HOME/applications/quorvel-e2e.desktop"
xdg-mime default quorvel-e2e.desktop x-scheme-handler/quorvel

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$home/driver.log" 2>&1 &
driver_pid=$!
for _ in $(seq 600); do  # a minute at most: the driver starts slowly on a busy machine
  curl -sf "http://127.0.0.1:$port/status" >/dev/null && break
  sleep 0.1
done

QUORVEL_E2E_DRIVER="http://127.0.0.1:$port" QUORVEL_E2E_PROGRAM="$program" QUORVEL_E2E_SCREENSHOT="$screenshot" \
  QUORVEL_E2E_STANDINS="$standins" node "$script" || { cat "$home/driver.log" >&2; exit 1; }
