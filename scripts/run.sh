#!/usr/bin/env bash
# Sets up, builds and starts Velmora.
# Environment: as for scripts/setup.sh.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"
bash "$root/scripts/setup.sh"
exec "$build_dir/velmora" "$@"
