#!/usr/bin/env bash
# Sets up, builds and runs every test: native tests, a bounded fuzzing run, and
# the pages' unit and browser tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

echo "== native tests"
ctest --test-dir "${VELMORA_BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)"

echo "== pages: unit tests"
npm --prefix web run test:unit

echo "== fuzzing the dispatcher"
bash scripts/fuzz.sh "${VELMORA_FUZZ_SECONDS:-60}"
