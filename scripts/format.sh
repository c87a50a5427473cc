#!/usr/bin/env bash
# Lays out the native sources with .clang-format (clang-format 19): in place, or with --check,
# prints every file that differs and fails when there is one.
#   bash scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format-19}
mapfile -d '' files < <(git ls-files -z -- 'src/*.cpp' 'src/*.hpp' 'src/*.c' 'src/*.h' \
  'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp' 'bench/*.c' 'fuzz/*.cpp' 'fuzz/*.hpp')
if [ "${1:-}" = "--check" ]; then
  "$formatter" --dry-run --Werror "${files[@]}"
else
  "$formatter" -i "${files[@]}"
fi
