# Sourced by the shell-level tests that run the program in a display of their
# own: a tally of named checks, a work folder removed at exit with the processes
# started for it, and an Xvfb display.

passed=0 failed=0
check() {  # check NAME COMMAND...
  if "${@:2}"; then passed=$((passed + 1)); echo "ok   $1"
  else failed=$((failed + 1)); echo "FAIL $1"; fi
}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  sleep 0.2  # the web view's helper processes end right after the program
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

# Starts Xvfb and exports DISPLAY once the display answers; Xvfb reports its
# number when it accepts clients. Fails with Xvfb's log when it does not start.
start_xvfb() {
  local display
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  if ! read -r -t 20 display <&3; then echo "FAIL Xvfb did not start"; cat "$work/xvfb.log"; return 1; fi
  exec 3<&-
  export DISPLAY=":$display"
  for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
}
