#!/usr/bin/env bash
# scripts/install.sh for one user, in temporary homes, from an existing build:
#  1. into a fresh home whose path needs quoting in the desktop entry: the files
#     land where the desktop looks for them and nowhere else; the entry passes
#     desktop-file-validate; the icons are RGBA PNGs of their sizes with
#     transparent corners; started from the menu (gtk-launch, which finds the entry
#     by its id and runs its Exec line) under Xvfb and a session bus of our own, the
#     program shows its main window, whose class is the entry's StartupWMClass and
#     whose executable, the file the updater replaces, is the installed one;
#     uninstalling leaves only the shop's data folder, unchanged;
#  2. with PREFIX (whose bin is a link) and XDG_DATA_HOME, beside other programs'
#     files: those and the shop's data stay as they were, the icon cache kept
#     there is refreshed, and nothing is written to the home; a PREFIX that
#     launchers could not start the program from is refused.
#   tests/install/install-test.sh [BUILD_DIR]      (default: $VELMORA_BUILD_DIR, else build)
set -uo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/../../scripts/lib.sh"
build=$(velmora_build_dir "${1:-}")
install="$root/scripts/install.sh"

if [ -z "${VELMORA_INSTALL_TEST_INNER:-}" ]; then
  export VELMORA_INSTALL_TEST_INNER=1
  exec dbus-run-session -- bash "$0" "$build"
fi

source "$root/tests/shell/checks.sh"

app_id=com.velmora.app
sizes=(16 24 32 48 64 128 256 512)
title="ولمورا"

# install.sh with the given environment, from the build under test.
run_install() {  # run_install LOG VAR=VALUE... [-- ARGS...]
  local log=$1; shift
  local vars=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  [ "${1:-}" = -- ] && shift
  env -u XDG_DATA_HOME -u PREFIX VELMORA_SKIP_BUILD=1 VELMORA_BUILD_DIR="$build" "${vars[@]}" \
    bash "$install" "$@" >"$log" 2>&1
}

# Every path under a folder, relative to it, sorted; with checksums of the files.
tree_of() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort); }
sums_of() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum); }

# A PNG of exactly SIZE x SIZE, 8-bit RGBA, every chunk's CRC right, the pixels
# decoding whole; corners transparent and the middle opaque.
png_icon() {  # png_icon FILE SIZE
  python3 - "$1" "$2" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
size = int(sys.argv[2])
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
at, chunks, idat = 8, [], b""
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
    assert zlib.crc32(kind + body) == crc, f"bad CRC in {kind}"
    chunks.append(kind)
    if kind == b"IDAT":
        idat += body
    at += 12 + length
assert chunks[0] == b"IHDR" and chunks[-1] == b"IEND", chunks
width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
assert (width, height) == (size, size), f"{width}x{height}"
assert (depth, colour, interlace) == (8, 6, 0), f"depth {depth}, colour type {colour}, interlace {interlace}"
raw = zlib.decompress(idat)
stride = size * 4
assert len(raw) == size * (stride + 1), "pixel data of the wrong length"
rows, previous = [], bytearray(stride)
for y in range(size):
    kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - 4] if i >= 4 else 0
        b = previous[i]
        c = previous[i - 4] if i >= 4 else 0
        if kind == 1: line[i] = (line[i] + a) & 255
        elif kind == 2: line[i] = (line[i] + b) & 255
        elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        else: assert kind == 0, f"filter {kind}"
    rows.append(line)
    previous = line
alpha = lambda x, y: rows[y][x * 4 + 3]
assert all(alpha(x, y) == 0 for x, y in [(0, 0), (size - 1, 0), (0, size - 1)]), "corners not transparent"
assert alpha(size // 2, size // 2) == 255, "middle not opaque"
EOF
}

# The value of KEY in the entry's [Desktop Entry] group.
entry_value() { sed -n "s/^$2=//p" "$1" | head -n1; }

# ---------------------------------------------------------------------------
echo "# 1. default places, in a fresh home"
home="$work/home of \"shop\" \$1 \\ \`x\`"
mkdir -p "$home"
data="$home/.local/share"
entry="$data/applications/$app_id.desktop"
program="$home/.local/bin/velmora"

run_install "$work/install.log" HOME="$home"
check "install succeeds" test $? = 0
expected_tree() {
  printf '%s\n' ./.local ./.local/bin ./.local/bin/velmora ./.local/share ./.local/share/applications \
    "./.local/share/applications/$app_id.desktop" ./.local/share/applications/mimeinfo.cache \
    ./.local/share/icons ./.local/share/icons/hicolor
  for size in "${sizes[@]}"; do
    printf '%s\n' "./.local/share/icons/hicolor/${size}x${size}" "./.local/share/icons/hicolor/${size}x${size}/apps" \
      "./.local/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  done
}
check "exactly the program, the entry, its icons and the desktop database" \
  diff <(expected_tree | LC_ALL=C sort) <(tree_of "$home")
check "the program is the built one" cmp -s "$build/velmora" "$program"
check "the program is executable by its user" test "$(stat -c %a "$program")" = 755
check "the output names what was installed" grep -qF "$entry" "$work/install.log"

validation=$(desktop-file-validate "$entry" 2>&1)
check "desktop-file-validate passes the entry${validation:+: $validation}" test $? = 0 -a -z "$validation"
check "entry named ولمورا" test "$(entry_value "$entry" Name)" = "$title"
latin() { [[ "$1" =~ ^[A-Za-z][A-Za-z\ ]+$ ]]; }
check "entry has a Latin generic name" latin "$(entry_value "$entry" GenericName)"
check "entry's icon is the installed one" test "$(entry_value "$entry" Icon)" = "$app_id"
office_and_finance() { [[ ";$1" == *";Office;"* && ";$1" == *";Finance;"* ]]; }
check "entry is in the office and finance menus" office_and_finance "$(entry_value "$entry" Categories)"
for size in "${sizes[@]}"; do
  check "icon ${size}x${size} is an RGBA PNG of its size" png_icon "$data/icons/hicolor/${size}x${size}/apps/$app_id.png" "$size"
done

# Started from the menu under a display and session bus of our own.
start_xvfb || exit 1
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
wait_for() {  # wait_for SECONDS COMMAND...
  local end=$((SECONDS + $1))
  while [ $SECONDS -lt $end ]; do "${@:2}" && return 0; sleep 0.1; done
  return 1
}
main_window() { xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1; }
has_main() { [ -n "$(main_window)" ]; }

# The desktop's own caches and settings go elsewhere; its data home is the home's.
env -u XDG_DATA_HOME HOME="$home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" \
  gtk-launch "$app_id" >"$work/launch.log" 2>&1
check "gtk-launch finds the entry by its id and runs it" test $? = 0
check "main window shown from the entry" wait_for 30 has_main
main=$(main_window)
started=$(xprop -id "$main" _NET_WM_PID 2>/dev/null | awk '{print $3}')
[ -n "$started" ] && pids+=("$started")
wm_class=$(xprop -id "$main" WM_CLASS 2>/dev/null | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/\1/p')
check "window class $wm_class is the entry's StartupWMClass" test "$wm_class" = "$(entry_value "$entry" StartupWMClass)"
app=$(xprop -id "$main" _GTK_APPLICATION_ID 2>/dev/null | sed -n 's/.*= "\(.*\)"$/\1/p')
check "application id $app names the entry" test "$app.desktop" = "$(basename "$entry")"
check "the running program, which an update replaces, is the installed file" \
  test "$(readlink "/proc/$started/exe" 2>/dev/null)" = "$program"
check "the shop's data folder made in the home" wait_for 10 test -f "$data/$app_id/velmora.db"
kill -TERM "$started" 2>/dev/null
check "program ends" wait_for 10 bash -c "! kill -0 $started 2>/dev/null"

before=$(sums_of "$data/$app_id")
run_install "$work/uninstall.log" HOME="$home" -- --uninstall
check "uninstall succeeds" test $? = 0
data_tree() { printf '%s\n' ./.local ./.local/share; tree_of "$data/$app_id" | sed "s|^\.|./.local/share/$app_id|"; echo "./.local/share/$app_id"; }
check "uninstall leaves only the shop's data folder" diff <(data_tree | LC_ALL=C sort) <(tree_of "$home")
check "the shop's data unchanged" test "$(sums_of "$data/$app_id")" = "$before"
check "the output says the data stays" grep -qF "$data/$app_id" "$work/uninstall.log"

# ---------------------------------------------------------------------------
echo "# 2. PREFIX and XDG_DATA_HOME, beside other programs"
home="$work/home2" data="$work/data" prefix="$work/prefix"
mkdir -p "$home" "$prefix" "$work/tools" "$data/applications" "$data/icons/hicolor/48x48/apps" "$data/$app_id/backups"
ln -s "$work/tools" "$prefix/bin"  # the user's bin is a link to a folder of their tools
printf '#!/bin/sh\n' >"$work/tools/other-tool"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other-tool\nMimeType=text/x-other;\n' \
  >"$data/applications/other.desktop"
cp "$root/web/static/favicon.png" "$data/icons/hicolor/48x48/apps/other.png"
gtk-update-icon-cache -q -f -t "$data/icons/hicolor"
printf 'the shop' >"$data/$app_id/velmora.db"
printf 'a backup' >"$data/$app_id/backups/velmora-1.db"
# Everything there but the shop's data and the two caches the install refreshes.
others() { sums_of "$work" | grep -e " \./data/" -e " \./tools/" | grep -v -e "/$app_id/" -e icon-theme.cache -e mimeinfo.cache; }
others_before=$(others)
shop_before=$(sums_of "$data/$app_id")

run_install "$work/install2.log" HOME="$home" XDG_DATA_HOME="$data" PREFIX="$prefix"
check "install succeeds" test $? = 0
entry="$data/applications/$app_id.desktop"
check "program in PREFIX/bin" cmp -s "$build/velmora" "$work/tools/velmora"
check "entry runs it from there" test "$(entry_value "$entry" Exec)" = "$prefix/bin/velmora"
for size in "${sizes[@]}"; do
  check "icon ${size}x${size} in XDG_DATA_HOME" test -f "$data/icons/hicolor/${size}x${size}/apps/$app_id.png"
done
check "the icon cache kept there now holds the icon" grep -qa "$app_id" "$data/icons/hicolor/icon-theme.cache"
check "the desktop database still holds the other program" grep -q other.desktop "$data/applications/mimeinfo.cache"
check "nothing written to the home" test -z "$(tree_of "$home")"

run_install "$work/uninstall2.log" HOME="$home" XDG_DATA_HOME="$data" PREFIX="$prefix" -- --uninstall
check "uninstall succeeds" test $? = 0
check "the program, entry and icons are gone" \
  test -z "$(find "$work" -name "$app_id.desktop" -o -name "$app_id.png" -o -path "$work/tools/velmora")"
check "other programs' files unchanged" test "$(others)" = "$others_before"
cache_without_icon() { [ -f "$1" ] && ! grep -qa "$app_id" "$1"; }
check "the icon cache kept there no longer holds the icon" cache_without_icon "$data/icons/hicolor/icon-theme.cache"
check "the shop's data unchanged" test "$(sums_of "$data/$app_id")" = "$shop_before"
check "the link to the user's tools kept" test -L "$prefix/bin"
check "nothing written to the home" test -z "$(tree_of "$home")"

# A path GLib's launchers could not start the program from is refused.
mkdir -p "$work/home3"
run_install "$work/install3.log" HOME="$work/home3" PREFIX="$work/100% mine"
check "a PREFIX with % is refused" test $? != 0
check "and nothing is installed" test -z "$(tree_of "$work/home3")" -a ! -e "$work/100% mine"

if [ "$failed" -gt 0 ]; then
  for log in "$work"/*.log; do echo "--- $(basename "$log")"; cat "$log"; done
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
