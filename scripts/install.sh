#!/usr/bin/env bash
# Builds Velmora as scripts/run.sh does, then installs it for the current user,
# without root:
#   $PREFIX/bin/velmora                                    the program
#   $XDG_DATA_HOME/applications/com.velmora.app.desktop    its entry in the application menu
#   $XDG_DATA_HOME/icons/hicolor/NxN/apps/com.velmora.app.png   its icon, N from 16 to 512
# PREFIX defaults to ~/.local, XDG_DATA_HOME to ~/.local/share. An update replaces
# the installed program in place.
#   scripts/install.sh               build and install (again)
#   scripts/install.sh --uninstall   remove exactly those files; the shop's data
#                                    folder ($XDG_DATA_HOME/com.velmora.app) stays
# Environment: PREFIX, XDG_DATA_HOME; VELMORA_BUILD_DIR (default build) and
# VELMORA_SKIP_APT=1 as for scripts/setup.sh; VELMORA_SKIP_BUILD=1 installs the
# program already built there.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

app_id=com.velmora.app                 # the application id: desktop entry and icon name
wm_class=Velmora                       # the class of the program's windows (WM_CLASS)
icon_source="$root/web/static/icon.png"
icon_sizes=(16 24 32 48 64 128 256 512)

die() { echo "install.sh: $*" >&2; exit 1; }

mode=install
case "${1:-}" in
  "") ;;
  --uninstall) mode=uninstall ;;
  *) echo "usage: scripts/install.sh [--uninstall]" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "usage: scripts/install.sh [--uninstall]" >&2; exit 2; }

[ -n "${HOME:-}" ] || die "HOME is not set"
# A relative XDG_DATA_HOME is invalid and ignored, as desktops do.
data_home=${XDG_DATA_HOME:-}
case "$data_home" in /*) ;; *) data_home="$HOME/.local/share" ;; esac
prefix=${PREFIX:-$HOME/.local}
# Absolute and tidy, with the user's own names for symbolic links kept.
prefix=$(realpath -ms -- "$prefix")
data_home=$(realpath -ms -- "$data_home")

program="$prefix/bin/velmora"
entry="$data_home/applications/$app_id.desktop"
hicolor="$data_home/icons/hicolor"
shop_data="$data_home/$app_id"
icon_path() { echo "$hicolor/${1}x${1}/apps/$app_id.png"; }

# The desktop entry names the program by its path: one line of UTF-8, without
# "%", which GLib's launchers cannot find the program by (they look for "%%").
if [[ "$program" == *[[:cntrl:]%]* ]] || ! printf '%s' "$program" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
  die "the program's path must be one line of UTF-8 text without %: $program"
fi
case "$program/" in
  "$shop_data"/*) die "PREFIX must lie outside the shop's data folder $shop_data" ;;
esac

# An argument of a desktop entry's Exec key (without "%"): quoted when it holds
# anything but plain path characters, then escaped as the entry's string values are.
exec_argument() {
  local text=$1
  if [[ ! "$text" =~ ^[A-Za-z0-9/._+,:@=-]+$ ]]; then
    text=${text//\\/\\\\}
    text=${text//\"/\\\"}
    text=${text//\`/\\\`}
    text=${text//\$/\\\$}
    text="\"$text\""
    text=${text//\\/\\\\}
  fi
  printf '%s' "$text"
}

# Puts a file in place in one step (a running program keeps its old file).
place() {  # place SOURCE TARGET MODE
  local folder temporary
  folder=$(dirname "$2")
  mkdir -p "$folder"
  temporary=$(mktemp "$folder/.$(basename "$2").XXXXXX")
  if ! { cp "$1" "$temporary" && chmod "$3" "$temporary" && mv -f "$temporary" "$2"; }; then
    rm -f "$temporary"
    die "could not install $2"
  fi
  echo "  $2"
}

# Menus read the desktop database; icon themes notice the theme folder's new time
# and read an icon cache only when it is newer. A cache is refreshed when one is
# kept there, never started: one nobody refreshes would hide icons added later.
refresh_desktop() {
  if [ -d "$data_home/applications" ] && command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$data_home/applications" || echo "  (update-desktop-database failed)"
  fi
  if [ -d "$hicolor" ]; then
    touch "$hicolor"
    if [ -f "$hicolor/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
      gtk-update-icon-cache -q -f -t "$hicolor" || echo "  (gtk-update-icon-cache failed)"
    fi
  fi
}

install_files() {
  if [ "${VELMORA_SKIP_BUILD:-0}" != 1 ]; then bash "$root/scripts/setup.sh"; fi
  local build=$build_dir
  [ -x "$build/velmora" ] || die "no program at $build/velmora: build it first"
  [ -f "$icon_source" ] || die "no icon at $icon_source"
  command -v convert >/dev/null || die "ImageMagick's convert is needed for the icon sizes"

  staging=$(mktemp -d)
  trap 'rm -rf "$staging"' EXIT
  for size in "${icon_sizes[@]}"; do
    convert "$icon_source" -resize "${size}x${size}" -strip "PNG32:$staging/$size.png" ||
      die "could not make the ${size}x${size} icon"
  done
  cat >"$staging/entry" <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=ولمورا
GenericName=Shop Bookkeeping
Exec=$(exec_argument "$program")
Icon=$app_id
Terminal=false
Categories=Office;Finance;
StartupWMClass=$wm_class
EOF

  echo "== installing Velmora for this user"
  place "$build/velmora" "$program" 0755
  for size in "${icon_sizes[@]}"; do place "$staging/$size.png" "$(icon_path "$size")" 0644; done
  place "$staging/entry" "$entry" 0644
  refresh_desktop
  echo "Velmora is in the application menu; the shop's data lives in $shop_data."
}

# Removes a folder left empty, and the cache file that is all it still holds.
remove_if_empty() {  # remove_if_empty FOLDER [CACHE_FILE_NAME]
  [ -d "$1" ] && [ ! -L "$1" ] || return 0
  if [ -n "${2:-}" ] && [ -f "$1/$2" ] &&
     [ -z "$(cd "$1" && find . -mindepth 1 -not -type d -not -path "./$2" -print -quit)" ]; then
    rm -f "$1/$2"
  fi
  rmdir --ignore-fail-on-non-empty "$1" || true
}

uninstall_files() {
  echo "== removing Velmora for this user"
  local files=("$entry" "$program") file size  # the menu entry first
  for size in "${icon_sizes[@]}"; do files+=("$(icon_path "$size")"); done
  for file in "${files[@]}"; do
    if [ -e "$file" ] || [ -L "$file" ]; then rm -f "$file" && echo "  removed $file"; fi
  done
  refresh_desktop
  for size in "${icon_sizes[@]}"; do
    remove_if_empty "$hicolor/${size}x${size}/apps"
    remove_if_empty "$hicolor/${size}x${size}"
  done
  remove_if_empty "$hicolor" icon-theme.cache
  remove_if_empty "$data_home/icons"
  remove_if_empty "$data_home/applications" mimeinfo.cache
  remove_if_empty "$prefix/bin"
  echo "The shop's data stays in $shop_data."
}

if [ "$mode" = install ]; then install_files; else uninstall_files; fi
