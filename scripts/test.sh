#!/usr/bin/env bash
# Sets up, builds and runs every test: the native sources' layout, native tests,
# clang-tidy over src/, the per-user install, a bounded fuzzing run, and the pages'
# checks, unit and browser tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

build_dir=${VELMORA_BUILD_DIR:-build}

echo "== layout of the native sources (clang-format)"
bash scripts/format.sh --check

echo "== native tests (the desktop smoke test starts its own Xvfb and session bus)"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"

echo "== clang-tidy over the core"
VELMORA_BUILD_DIR="$build_dir" bash scripts/tidy.sh

echo "== install for one user, into temporary homes, and started from the menu entry"
bash tests/install/install-test.sh "$build_dir"

echo "== pages: types (warnings fail), lint and format"
npm --prefix web run check

echo "== pages: unit tests"
npm --prefix web run test:unit

echo "== page server in a browser"
VELMORA_BUILD_DIR="$build_dir" node --test tests/shell/page-server.test.mjs

echo "== pages in a browser, against the real core"
VELMORA_PAGE_SERVER_BIN="$root/$build_dir/velmora-page-server" npm --prefix web run test:e2e

echo "== fuzzing the dispatcher"
bash scripts/fuzz.sh "${VELMORA_FUZZ_SECONDS:-60}"
