#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source under src/, with
# the compile commands of the native build (scripts/setup.sh writes them). Quiet when
# clean; any finding is printed and fails the run.
#   scripts/tidy.sh
# Environment: VELMORA_BUILD_DIR (default build).
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
cd "$root"

# clang-tidy 19: Debian 12's default clang-tidy (14) cannot read GCC 12's <expected>.
if ! tidy=$(command -v clang-tidy-19) || ! runner=$(command -v run-clang-tidy-19); then
  echo "clang-tidy: clang-tidy-19 is not installed (scripts/setup.sh installs it)"
  exit 1
fi
if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "clang-tidy: no $build_dir/compile_commands.json; run scripts/setup.sh first"
  exit 1
fi

# The compile commands name files by absolute path; only ours under src/ are checked
# (not the tests, the benchmarks, nor the sources generated into the build folder).
sources="^$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')/src/"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$runner" -clang-tidy-binary "$tidy" -p "$build_dir" -j "$(nproc)" -quiet "$sources" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  # The findings, without the progress lines and the counts of suppressed warnings.
  grep -vE '^\[ *[0-9]+/[0-9]+\]|^Running clang-tidy |^[0-9]+ (warning|error)s?( and [0-9]+ (warning|error)s?)? generated\.$|^\s*$' \
    "$log" || true
  echo "clang-tidy: findings above (status $status)"
  exit "$status"
fi
echo "clang-tidy: $(grep -m1 -oE 'for [0-9]+ files' "$log" | cut -d' ' -f2) files, no findings"
