#!/usr/bin/env bash
# Builds the dispatcher fuzzer with clang, AddressSanitizer and UBSan, and runs it
# for a bounded time. A crash or a sanitizer report fails the run.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$root/build-fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF -DVELMORA_SHELL=OFF >/dev/null
cmake --build "$build" --target velmora_dispatch_fuzz --parallel
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$root"/fuzz/corpus/* "$corpus"/
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
"$build/fuzz/velmora_dispatch_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
  -artifact_prefix="$build/" -print_final_stats=1 "$corpus" 2>&1 | tail -n 25
echo "fuzzing: no crash in ${seconds}s"
