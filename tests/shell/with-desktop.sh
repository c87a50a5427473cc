#!/usr/bin/env bash
# Runs one program in a desktop of its own: a private session bus, an Xvfb display,
# and fresh data, cache, config and temporary folders, all removed afterwards.
# The program's exit status is the script's.
#   tests/shell/with-desktop.sh PROGRAM [ARGS...]
set -uo pipefail

if [ -z "${VELMORA_DESKTOP_INNER:-}" ]; then
  export VELMORA_DESKTOP_INNER=1
  exec dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  sleep 0.2  # the web view's helper processes end right after the program
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb writes its display number once it accepts clients.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 20 display <&3 || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
exec 3<&-

export DISPLAY=":$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
# GTK's own file chooser, not a desktop portal's.
unset GTK_USE_PORTAL

"$@"
status=$?
exit "$status"
