# shellcheck shell=bash
# Sourced by the project's scripts (bash). Sets:
#   root       the repository's root, absolute;
#   build_dir  the build folder, absolute: VELMORA_BUILD_DIR (default build), a
#              relative one taken from the root, an absolute one as it is;
#   node_home  the folder of the Node.js that scripts/setup.sh fetches when the
#              machine has none the pages' tools accept;
# and puts that Node.js first on PATH when it is there.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The build folder FOLDER names (default: VELMORA_BUILD_DIR, else build), absolute;
# a relative one is taken from the root, whatever the current folder.
velmora_build_dir() {  # velmora_build_dir [FOLDER]
  local folder=${1:-${VELMORA_BUILD_DIR:-build}}
  case "$folder" in /*) ;; *) folder="$root/$folder" ;; esac
  realpath -ms -- "$folder"
}
build_dir=$(velmora_build_dir)

node_home="$root/.tools/node"
# PATH without the project's Node.js (a script started by another inherits it).
velmora_system_path=$(
  IFS=: && set -f
  kept=()
  for entry in $PATH; do [ "$entry" = "$node_home/bin" ] || kept+=("$entry"); done
  printf '%s' "${kept[*]}"
)

# PATH with the project's Node.js first when set-up has fetched one; scripts that
# run scripts/setup.sh call it again afterwards.
velmora_use_node() {
  PATH=$velmora_system_path
  if [ -x "$node_home/bin/node" ]; then PATH="$node_home/bin:$PATH"; fi
  export PATH
}
velmora_use_node
