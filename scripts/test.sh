#!/usr/bin/env bash
# Sets up, builds and runs every test, in this order: the native sources' layout,
# the native tests, clang-tidy over src/, the per-user install, the pages' checks
# and unit tests, set-up's build folder and Node.js checks, the page server and
# the pages in a browser, and a bounded fuzzing run.
# Environment: as for scripts/setup.sh; VELMORA_FUZZ_SECONDS (default 60).
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
cd "$root"
bash scripts/setup.sh
velmora_use_node  # the Node.js set-up chose

echo "== layout of the native sources (clang-format)"
bash scripts/format.sh --check

echo "== native tests (the desktop smoke test starts its own Xvfb and session bus)"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"

echo "== clang-tidy over the core"
bash scripts/tidy.sh

echo "== install for one user, into temporary homes, and started from the menu entry"
bash tests/install/install-test.sh "$build_dir"

echo "== pages: types (warnings fail), lint and format"
npm --prefix web run check

echo "== pages: unit tests"
npm --prefix web run test:unit

echo "== set-up: the build folder's rule, and which Node.js the pages' packages accept"
bash tests/setup/build-dir.test.sh
node --test tests/setup/node-fits.test.mjs

echo "== page server in a browser"
VELMORA_BUILD_DIR="$build_dir" node --test tests/shell/page-server.test.mjs

echo "== pages in a browser, against the real core"
VELMORA_PAGE_SERVER_BIN="$build_dir/velmora-page-server" npm --prefix web run test:e2e

echo "== fuzzing the dispatcher"
bash scripts/fuzz.sh "${VELMORA_FUZZ_SECONDS:-60}"
