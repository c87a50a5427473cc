#!/usr/bin/env bash
# Sets up, builds and starts Velmora.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
exec "$root/${VELMORA_BUILD_DIR:-build}/velmora" "$@"
