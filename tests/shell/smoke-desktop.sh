#!/usr/bin/env bash
# The program in a real window: under Xvfb and a session bus of its own, with a fresh
# data folder, the main window must appear titled "ولمورا" after the pages report
# app-ready, the splash must be gone, velmora.db must be in WAL mode, and a second
# start must hand over to the first (which takes the focus back) and exit.
# A screenshot goes to artifacts/desktop-smoke.png.
#   tests/shell/smoke-desktop.sh [BUILD_DIR]      (default: $VELMORA_BUILD_DIR, else build)
set -uo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/../../scripts/lib.sh"
build=$(velmora_build_dir "${1:-}")
program="$build/velmora"

# Our own session bus, so the single-instance guard never meets another copy.
if [ -z "${VELMORA_SMOKE_INNER:-}" ]; then
  export VELMORA_SMOKE_INNER=1
  exec dbus-run-session -- bash "$0" "$build"
fi

source "$root/tests/shell/checks.sh"

# A display of our own.
start_xvfb || { echo "0 passed, 1 failed"; exit 1; }
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

title="ولمورا"
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null; }
geometry_of() { xdotool getwindowgeometry "$1" 2>/dev/null | awk '/Geometry/ {print $2}'; }
main_window() { xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1; }
wait_for() {  # wait_for SECONDS COMMAND...
  local end=$((SECONDS + $1))
  while [ $SECONDS -lt $end ]; do "${@:2}" && return 0; sleep 0.1; done
  return 1
}
has_main() { [ -n "$(main_window)" ]; }
splash_gone() {
  for w in $(visible_windows); do [ "$(geometry_of "$w")" = "420x300" ] && return 1; done
  return 0
}

"$program" >"$work/first.log" 2>&1 &
first=$!
pids+=($first)
start=$SECONDS

# The pages report app-ready well before the 30 s fallback.
check "main window shown and titled" wait_for 20 has_main
check "shown by app-ready, not the fallback" test $((SECONDS - start)) -lt 25
main=$(main_window)
check "main window is 1280x800" test "$(geometry_of "$main")" = "1280x800"
check "splash window closed" wait_for 5 splash_gone
db="$XDG_DATA_HOME/com.velmora.app/velmora.db"
check "velmora.db in WAL mode" test "$(sqlite3 "$db" 'PRAGMA journal_mode' 2>/dev/null)" = "wal"
check "backups folder created" test -d "$XDG_DATA_HOME/com.velmora.app/backups"

# Another window takes the focus; a second start must give it back to ours.
xmessage -name other -geometry 300x100+10+10 "other" >/dev/null 2>&1 &
other=$!
pids+=($other)
wait_for 5 bash -c 'xdotool search --onlyvisible --name "^other$" >/dev/null'
other_window=$(xdotool search --onlyvisible --name '^other$' | head -n1)
xdotool windowfocus --sync "$other_window" 2>/dev/null
check "focus moved away first" test "$(xdotool getwindowfocus 2>/dev/null)" = "$other_window"

timeout 20 "$program" >"$work/second.log" 2>&1
second_status=$?
check "second copy exits at once (status $second_status)" test "$second_status" = 0
check "first copy still running" kill -0 "$first"
focused_main() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$main" ]; }
check "first copy focused its main window" wait_for 5 focused_main
check "only one main window" test "$(xdotool search --onlyvisible --name "^${title}\$" | wc -l)" = 1
kill "$other" 2>/dev/null

# The window paints once it is mapped; wait for the page to show on screen.
mkdir -p "$root/artifacts"
shot="$root/artifacts/desktop-smoke.png"
painted() {
  import -window root "$shot" 2>/dev/null || return 1
  [ "$(identify -format %k "$shot" 2>/dev/null || echo 0)" -gt 16 ]
}
check "screenshot of the painted page saved" wait_for 10 painted

kill -TERM "$first"
check "first copy ends" wait_for 10 bash -c "! kill -0 $first 2>/dev/null"

if [ "$failed" -gt 0 ]; then
  echo "--- first copy's output"; cat "$work/first.log"
  echo "--- second copy's output"; cat "$work/second.log"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
