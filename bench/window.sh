#!/usr/bin/env bash
# The desktop window's main-loop stalls and page-data times (bench/window_bench.cpp)
# on a copy of a shop's data folder, under Xvfb and a session bus of its own.
#   bench/window.sh [BUILD_DIR] [DATA_FOLDER]
#   (defaults: build, the generated ten-year shop; "sample" for an empty shop)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
shop=${2:-$("$build/bench/velmora_bench_shop")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/com.velmora.app"
if [ "$shop" != sample ]; then cp "$shop"/velmora.db* "$work/data/com.velmora.app/"; fi
XDG_DATA_HOME="$work/data" bash "$root/tests/shell/with-desktop.sh" \
  env XDG_DATA_HOME="$work/data" "$build/bench/velmora_bench_window" 2>/dev/null
