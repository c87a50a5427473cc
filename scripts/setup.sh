#!/usr/bin/env bash
# Installs everything the project needs on Debian 12 and builds it.
#   scripts/setup.sh            release build in build/
# Environment: VELMORA_BUILD_DIR (default build), VELMORA_SKIP_APT=1 to skip apt-get.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build_dir=${VELMORA_BUILD_DIR:-build}

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

install_debian_packages() {
  mapfile -t wanted < <(grep -v '^\s*#' scripts/debian-packages.txt | sed '/^\s*$/d')
  missing=()
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing Debian packages: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

build_web() {
  if [ -f web/package.json ]; then
    echo "== building the pages"
    (cd web && npm ci --no-audit --no-fund --loglevel=error && npm run build)
  fi
}

build_native() {
  echo "== building the native program"
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" --parallel
}

[ "${VELMORA_SKIP_APT:-0}" = 1 ] || install_debian_packages
build_web
build_native
