#!/usr/bin/env bash
# Runs the README's test command as a new user would, on a machine with nothing
# installed: a fresh Debian 12 root made by debootstrap (minbase, plus git and
# ca-certificates) from the Debian archive this machine's apt uses, with this
# machine's Debian package sources, the certificates it trusts beyond Debian's and
# its npm registry settings (a user's machine has its own) copied in, and a clone
# of this repository's committed HEAD in /work/velmora, where `bash scripts/test.sh`
# runs as root. Prints its output, the result and the time taken.
# Not run by CI: it takes the better part of an hour, and needs root.
#   tests/tools/fresh-root.sh [FOLDER]    (default: a new folder under /var/tmp)
# Environment: FRESH_ROOT_CPUS, a CPU list for taskset (e.g. 0-3), holds the run
# to those CPUs; FRESH_ROOT_KEEP=1 keeps the root afterwards (else it is removed
# when the run passes).
set -euo pipefail
# One block, read whole before it runs: the run is long, and the file may change
# meanwhile.
{
repo=$(cd "$(dirname "$0")/../.." && pwd)
release=bookworm

die() { echo "fresh-root.sh: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || die "run it as root (debootstrap, chroot and mounts need it)"
target=${1:-$(mktemp -d /var/tmp/velmora-fresh-root.XXXXXX)}
mkdir -p "$target"
target=$(realpath "$target")
[ "$target" != / ] || die "not into /"
[ -z "$(ls -A "$target")" ] || die "$target is not empty"
commit=$(git -C "$repo" rev-parse HEAD)
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "fresh-root.sh: uncommitted changes are left out; testing $commit"
fi

started=$SECONDS
stamp() { printf '== [%s] %s\n' "$(date -u +%H:%M:%S)" "$*"; }

# Mounts made inside the root, undone (innermost first) however the run ends.
mounts=()
unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
  mounts=()
}
remove_root() {
  if grep -qF " $target/" /proc/mounts || grep -qF " $target " /proc/mounts; then
    echo "fresh-root.sh: something is still mounted under $target; left in place"
  else
    rm -rf --one-file-system "$target"
  fi
}
trap unmount_all EXIT
mount_in() {  # mount_in PATH MOUNT-ARGS...
  mkdir -p "$target$1"
  mount "${@:2}" "$target$1"
  mounts+=("$target$1")
}

# The Debian archive as this machine's apt reaches it: every Debian source of the
# release (the main archive, its updates, its security archive).
apt_debian() { apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' 'Origin: Debian'; }
stamp "apt sources of this machine"
if [ -z "$(apt_debian)" ]; then apt-get update -qq; fi
mapfile -t sources < <(apt_debian | awk -v r="$release" '$2 == r || index($2, r "-") == 1' | sort -u)
[ ${#sources[@]} -gt 0 ] || die "this machine's apt has no Debian $release source"
mirror=$(printf '%s\n' "${sources[@]}" | awk -v r="$release" '$2 == r { print $1; exit }')
[ -n "$mirror" ] || die "no source of Debian's $release itself"
printf '  %s\n' "${sources[@]}"
command -v debootstrap >/dev/null || {
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
}

stamp "debootstrap $release (minbase, git, ca-certificates) into $target from $mirror"
debootstrap --variant=minbase --include=git,ca-certificates "$release" "$target" "$mirror" >"$target.debootstrap.log" 2>&1 ||
  { tail -n 40 "$target.debootstrap.log"; die "debootstrap failed (log: $target.debootstrap.log)"; }
rm -f "$target.debootstrap.log"
bootstrapped=$SECONDS

stamp "this machine's package sources, certificates and npm settings"
# Package sources: the Debian ones above, and apt's settings on checking them.
rm -f "$target"/etc/apt/sources.list.d/*
printf '%s\n' "${sources[@]}" | awk '{ c[$1 " " $2] = c[$1 " " $2] " " $3 } END { for (k in c) print "deb " k c[k] }' |
  sort >"$target/etc/apt/sources.list"
apt-config dump | grep -E '^Acquire::Check-(Valid-Until|Date) ' >"$target/etc/apt/apt.conf.d/90this-machine" || true
cp /etc/resolv.conf "$target/etc/resolv.conf"
# The names every installed Debian has (its installer writes them; debootstrap
# does not): without them "localhost" does not resolve.
printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n\n::1\tlocalhost ip6-localhost ip6-loopback\nff02::1\tip6-allnodes\nff02::2\tip6-allrouters\n' \
  "$(cat "$target/etc/hostname" 2>/dev/null || echo velmora-fresh)" >"$target/etc/hosts"
# Certificates this machine trusts that Debian's bundle does not hold.
declare -A debian_certs=()
for cert in "$target"/usr/share/ca-certificates/mozilla/*.crt; do
  debian_certs[$(sha256sum <"$cert" | cut -d' ' -f1)]=1
done
split_dir=$(mktemp -d)
awk -v dir="$split_dir" '/-----BEGIN CERTIFICATE-----/ { n++; f = sprintf("%s/%04d.crt", dir, n) } f { print > f } /-----END CERTIFICATE-----/ { close(f); f = "" }' \
  /etc/ssl/certs/ca-certificates.crt
extra=0
mkdir -p "$target/usr/local/share/ca-certificates/this-machine"
for cert in "$split_dir"/*.crt; do
  [ -n "${debian_certs[$(sha256sum <"$cert" | cut -d' ' -f1)]:-}" ] && continue
  cp "$cert" "$target/usr/local/share/ca-certificates/this-machine/"
  extra=$((extra + 1))
done
rm -rf "$split_dir"
echo "  $extra certificates beyond Debian's"
# npm's settings for reaching the registry (not its credentials).
: >"$target/root/.npmrc"
if command -v npm >/dev/null; then
  for key in registry cafile strict-ssl proxy https-proxy noproxy; do
    value=$(npm config get "$key" 2>/dev/null || true)
    case "$value" in "" | null | undefined) continue ;; esac
    echo "$key=$value" >>"$target/root/.npmrc"
    if [ "$key" = cafile ] && [ -f "$value" ] && [ ! -e "$target$value" ]; then
      mkdir -p "$(dirname "$target$value")" && cp "$value" "$target$value"
    fi
  done
fi
sed 's/^/  npm: /' "$target/root/.npmrc"

# The root's own file systems and devices, and its shared memory and /tmp for Xvfb,
# the session bus and Chromium.
mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev -t tmpfs -o mode=0755 tmpfs
for device in null zero full random urandom tty; do
  touch "$target/dev/$device"
  mount --bind "/dev/$device" "$target/dev/$device"
  mounts+=("$target/dev/$device")
done
ln -s /proc/self/fd "$target/dev/fd"
ln -s /proc/self/fd/0 "$target/dev/stdin"
ln -s /proc/self/fd/1 "$target/dev/stdout"
ln -s /proc/self/fd/2 "$target/dev/stderr"
mount_in /dev/pts -t devpts -o newinstance,ptmxmode=0666 devpts || true
mount_in /dev/shm -t tmpfs -o mode=1777 tmpfs
mount_in /run -t tmpfs -o mode=0755 tmpfs
chmod 1777 "$target/tmp"
chroot "$target" update-ca-certificates >/dev/null

stamp "a clone of $commit in /work/velmora"
mkdir -p "$target/work"
git clone -q --no-local --no-checkout "$repo" "$target/work/velmora"
git -C "$target/work/velmora" checkout -q --detach "$commit"

stamp "bash scripts/test.sh, as root, in the fresh root"
pin=()
[ -z "${FRESH_ROOT_CPUS:-}" ] || pin=(taskset -c "$FRESH_ROOT_CPUS")
run_started=$SECONDS
status=0
"${pin[@]}" chroot "$target" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c 'cd /work/velmora && bash scripts/test.sh' </dev/null || status=$?

minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
stamp "done"
echo "debootstrap: $(minutes $((bootstrapped - started))); scripts/test.sh: $(minutes $((SECONDS - run_started))); in all: $(minutes $((SECONDS - started)))"
unmount_all
if [ "$status" = 0 ]; then
  echo "fresh root: scripts/test.sh passed"
  if [ "${FRESH_ROOT_KEEP:-0}" = 1 ]; then echo "root kept in $target"; else remove_root; fi
else
  echo "fresh root: scripts/test.sh failed with status $status; root kept in $target"
fi
exit "$status"
}
