#!/usr/bin/env bash
# Start-up benchmark: from exec to the main window shown after app-ready, under Xvfb
# and a session bus of its own, with a warm disk cache (one start of each first, not
# counted), over the same data folder each time. Each run starts Velmora and then the
# floor: bench/bare_shell.c, a bare GTK 3 + WebKitGTK program of the same shape (a
# splash window and a hidden main window, each with a web view, the main window
# shown when its page posts a message), and then the same floor showing an empty
# front end of Velmora's stack (bench/kit_floor: SvelteKit with the hash router,
# built with web/'s packages, served through a custom scheme) in place of its
# one-line page. Prints every run, the medians, the ratios of the medians to the
# bare program and the executable's size (as built, and stripped).
#   bench/startup.sh [BUILD_DIR] [RUNS]      (defaults: $VELMORA_BUILD_DIR, else build; 9)
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/../scripts/lib.sh"
build=$(velmora_build_dir "${1:-}")
runs=${2:-9}

if [ -z "${VELMORA_BENCH_INNER:-}" ]; then
  export VELMORA_BENCH_INNER=1
  exec dbus-run-session -- bash "$0" "$build" "$runs"
fi

work=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
probe="$work/startup_probe"
c++ -O2 -std=c++17 -o "$probe" "$root/bench/startup_probe.cpp" -lX11
bare="$work/bare_shell"
# shellcheck disable=SC2046
cc -O2 -o "$bare" "$root/bench/bare_shell.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
bare_title="bare-floor"
# The empty front end, built with web/'s packages (scripts/setup.sh installs them).
kit="$work/kit_floor"
cp -r "$root/bench/kit_floor" "$kit"
ln -s "$root/web/node_modules" "$kit/node_modules"
(cd "$kit" && node node_modules/vite/bin/vite.js build >/dev/null)

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 20 display <&3
export DISPLAY=":$display" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" NO_AT_BRIDGE=1

"$probe" "ولمورا" "$build/velmora" >/dev/null 2>&1  # warm-up: creates the data, fills the cache
"$probe" "$bare_title" "$bare" "$bare_title" >/dev/null 2>&1
"$probe" "$bare_title" "$bare" "$bare_title" "$kit/build" >/dev/null 2>&1
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
times=()
floor=()
kits=()
for i in $(seq "$runs"); do
  t=$("$probe" "ولمورا" "$build/velmora" 2>/dev/null)
  sleep 0.3
  b=$("$probe" "$bare_title" "$bare" "$bare_title" 2>/dev/null)
  sleep 0.3
  k=$("$probe" "$bare_title" "$bare" "$bare_title" "$kit/build" 2>/dev/null)
  sleep 0.3
  times+=("$t")
  floor+=("$b")
  kits+=("$k")
  echo "run $i: velmora $t ms, bare $b ms, bare with an empty SvelteKit page $k ms"
done
m=$(printf '%s\n' "${times[@]}" | median)
f=$(printf '%s\n' "${floor[@]}" | median)
e=$(printf '%s\n' "${kits[@]}" | median)
echo "median: velmora $m ms, bare $f ms, bare with an empty SvelteKit page $e ms over $runs runs"
echo "ratio to the bare program: $(awk -v m="$m" -v f="$f" 'BEGIN {printf "%.2f", m / f}')"
echo "ratio of the empty SvelteKit page to the bare program: $(awk -v m="$e" -v f="$f" 'BEGIN {printf "%.2f", m / f}')"
size=$(stat -c %s "$build/velmora")
strip -o "$work/velmora.stripped" "$build/velmora"
stripped=$(stat -c %s "$work/velmora.stripped")
echo "executable: $size bytes as built, $stripped bytes stripped"
