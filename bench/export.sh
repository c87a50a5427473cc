#!/usr/bin/env bash
# A 64 MiB exported file handed from a page in the desktop window to save_export_file
# and saved (bench/export_bench.cpp), RUNS times each way, every run in a process
# and a desktop of its own under Xvfb:
#   parts  request bodies in parts of 1 MiB, as the pages send files now
#          (BENCH_PART_KIB=N tries parts of N KiB; the core takes at most 1024);
#   array  a JSON array of numbers through the message handler, as they did before.
#   bench/export.sh [BUILD_DIR] [RUNS] [WAYS...]
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/../scripts/lib.sh"
build=$(velmora_build_dir "${1:-}")
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
ways=("$@")
[ ${#ways[@]} -gt 0 ] || ways=(parts array)
for way in "${ways[@]}"; do
  for _ in $(seq "$runs"); do
    bash "$root/tests/shell/with-desktop.sh" "$build/bench/velmora_bench_export" "$way" 2>/dev/null |
      grep -E '^(parts|array) '
  done
done
