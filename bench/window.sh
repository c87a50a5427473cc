#!/usr/bin/env bash
# The desktop window's main-loop stalls and page-data times (bench/window_bench.cpp)
# on a copy of a shop's data folder, under Xvfb and a session bus of its own.
#   bench/window.sh [BUILD_DIR] [SHOP]
#   SHOP: a data folder to copy (default: the generated ten-year shop), "sample"
#   for the sample shop, or "empty" for a new shop with nothing in it.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/../scripts/lib.sh"
build=$(velmora_build_dir "${1:-}")
shop=${2:-$("$build/bench/velmora_bench_shop")}
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
folder="$work/data/com.velmora.app"
mkdir -p "$folder"
case "$shop" in
  empty) ;;
  sample)
    # The sample shop is built and opened by the program's own command, here
    # through the page server on the same data folder.
    exec 4< <("$build/velmora-page-server" --data-dir "$folder" --port 0)
    server=$!
    read -r -t 20 line <&4
    url=${line#listening on }
    node -e "fetch(process.argv[1] + '/ipc/open_sample', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{\"fresh\":true}' }).then(async (r) => { if (!r.ok) { console.error(await r.text()); process.exit(1); } })" "$url"
    kill "$server"
    wait "$server" 2>/dev/null || true
    server=""
    ;;
  *) cp "$shop"/velmora.db* "$folder/" ;;
esac
XDG_DATA_HOME="$work/data" bash "$root/tests/shell/with-desktop.sh" \
  env XDG_DATA_HOME="$work/data" "$build/bench/velmora_bench_window" 2>/dev/null
