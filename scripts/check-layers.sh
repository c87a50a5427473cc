#!/usr/bin/env bash
# Holds the native code to its layers: a folder under src/ includes only from its
# own layer and the ones below it, and only src/database talks to SQLite's C
# interface. Prints every include that breaks a rule and fails when there is one.
#   common <- database <- ledger <- backup, demo <- commands <- app <- shell <- main.cpp
set -euo pipefail
src=$(cd "$(dirname "$0")/../src" && pwd)

rank() {
  case "$1" in
    common) echo 0 ;; database) echo 1 ;; ledger) echo 2 ;;
    backup | demo) echo 3 ;; commands) echo 4 ;; app) echo 5 ;;
    shell) echo 6 ;; main) echo 7 ;;
    *) echo "" ;;
  esac
}

bad=0
while IFS= read -r -d '' file; do
  relative=${file#"$src"/}
  folder=${relative%%/*}
  [ "$folder" = "$relative" ] && folder=main
  own=$(rank "$folder")
  if [ -z "$own" ]; then
    echo "$relative: the folder src/$folder has no place among the layers"
    bad=1
    continue
  fi
  while IFS= read -r line; do
    number=${line%%:*}
    target=$(sed -E 's/^[0-9]+:#include "([^"/]+)\/.*/\1/' <<<"$line")
    theirs=$(rank "$target")
    if [ -z "$theirs" ] || [ "$theirs" -gt "$own" ] || { [ "$theirs" = "$own" ] && [ "$target" != "$folder" ]; }; then
      echo "$relative:$number: src/$folder may not include from src/$target"
      bad=1
    fi
  done < <(grep -nE '^#include "[^"/]+/' "$file" || true)
  if [ "$folder" != database ] && grep -qE '^#include <sqlite3\.h>' "$file"; then
    echo "$relative: only src/database includes <sqlite3.h>"
    bad=1
  fi
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.in' \) -print0)

if [ "$bad" = 0 ]; then echo "layers: every include points down"; fi
exit "$bad"
