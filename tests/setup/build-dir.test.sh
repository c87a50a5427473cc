#!/usr/bin/env bash
# The build folder's one rule (scripts/lib.sh): VELMORA_BUILD_DIR, default build,
# relative to the repository's root whatever the current folder, an absolute one
# as it is; and no script resolves it on its own.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
source "$repo/tests/shell/checks.sh"

# The folder lib.sh gives, sourced from another folder with VELMORA_BUILD_DIR set
# as given ("-" for unset) and the argument, if any.
resolved() {  # resolved VELMORA_BUILD_DIR [ARGUMENT]
  (
    cd "$work" || exit 1
    if [ "$1" = - ]; then unset VELMORA_BUILD_DIR; else export VELMORA_BUILD_DIR=$1; fi
    source "$repo/scripts/lib.sh"
    if [ $# -gt 1 ]; then velmora_build_dir "$2"; else printf '%s\n' "$build_dir"; fi
  )
}
while IFS='|' read -r variable argument expected; do
  if [ -z "$argument" ]; then actual=$(resolved "$variable"); else actual=$(resolved "$variable" "$argument"); fi
  check "VELMORA_BUILD_DIR ${variable/#-/unset}${argument:+, argument $argument}: $expected (got $actual)" \
    test "$actual" = "$expected"
done <<CASES
-||$repo/build
build-web||$repo/build-web
out/x/||$repo/out/x
/tmp/velmora build||/tmp/velmora build
/tmp/a/../b/||/tmp/b
-|other|$repo/other
/tmp/b|/tmp/c|/tmp/c
CASES

# Every shell script that takes the build folder from VELMORA_BUILD_DIR does it
# through lib.sh.
while IFS= read -r script; do
  [ "$script" = scripts/lib.sh ] && continue
  own=$(grep -nE '\$\{?VELMORA_BUILD_DIR|\$root/\$\{?build' "$repo/$script" | grep -vE '^[0-9]+:\s*#')
  check "$script leaves the build folder to lib.sh${own:+: $own}" test -z "$own"
done < <(git -C "$repo" ls-files '*.sh' | grep -E '^(scripts|tests|bench)/')

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
