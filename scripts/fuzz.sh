#!/usr/bin/env bash
# Builds the dispatcher fuzzer with clang, AddressSanitizer and UBSan, and runs it
# for a bounded time. A crash or a sanitizer report fails the run.
#   scripts/fuzz.sh [SECONDS]
# Environment: VELMORA_BUILD_DIR (default build); the fuzzer's own build goes
# beside it, into the same name with -fuzz after it (build-fuzz).
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
seconds=${1:-60}
build=$build_dir-fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DVELMORA_FUZZ=ON -DVELMORA_ASSERTIONS=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF -DVELMORA_SHELL=OFF >/dev/null
cmake --build "$build" --target velmora_dispatch_fuzz --parallel
corpus=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$corpus" "$log"' EXIT
cp "$root"/fuzz/corpus/* "$corpus"/
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
status=0
"$build/fuzz/velmora_dispatch_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
  -artifact_prefix="$build/" -print_final_stats=1 "$corpus" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  # The whole report, without libFuzzer's progress lines.
  grep -v '^#[0-9]' "$log" | tail -n 200
  echo "fuzzing: failed with status $status"
  exit "$status"
fi
tail -n 12 "$log"
echo "fuzzing: no crash in ${seconds}s"
