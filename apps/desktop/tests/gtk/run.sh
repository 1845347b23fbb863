#!/usr/bin/env bash
# Runs a test program that opens real windows: on a virtual display of its own, with software
# rendering and without the web process sandbox (a test machine has no GPU and may run as
# root). Leaks inside GTK, GLib and fontconfig are not ours and are suppressed for this run, and
# so is a false type-check report inside WebKit's script engine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export LIBGL_ALWAYS_SOFTWARE=1
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
# Settings GTK writes (the file chooser's) stay in the process, off the machine's own store.
export GSETTINGS_BACKEND=memory
export UBSAN_OPTIONS="suppressions=$here/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$@"
