#!/usr/bin/env bash
# The real program, installed with `cmake --install` from the build folder $1 into a temporary
# prefix, run on a temporary home inside a session bus of its own (dbus-run-session) on a
# virtual display: one running copy, links through xdg-open, quit, a background start, the
# page's web process ending, desktops with and without a tray host, a running copy that does not
# answer and a home that is not usable.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-program.XXXXXX")"
source "$here/../gtk/remove_work.sh"
# Not exec'd below, so this removal runs when the session ends.
cleanup() {
  local status=$?
  remove_work "$work" || true
  exit "$status"
}
trap cleanup EXIT
mkdir -p "$work/home"
# The install registers the scheme for the home it runs with: the temporary one.
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
export UBSAN_OPTIONS="suppressions=$here/../gtk/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$here/../gtk/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$here/session.sh" "$work/prefix" "$work" \
  "$build/apps/desktop/quorvel-test-watcher"
