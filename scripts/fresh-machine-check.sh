#!/usr/bin/env bash
# The README's promise checked on a pristine Debian 12: a minbase root with
# only git, make and ca-certificates added, a plain clone of this repository's
# committed HEAD, then `make demo` and `make test` as root. Fails on any
# failure, and on any skipped demo part or test.
#
# The pristine root is made once with debootstrap and kept as a tarball in
# the cache folder, with the packages apt downloads; later runs unpack it
# into a fresh folder. Everything runs in a private mount namespace, so the
# mounts the run needs (/proc, /dev, /sys) vanish with it.
#
# Settings (environment):
#   FRESH_MACHINE_CACHE   cache folder (default /var/cache/ondel-fresh-machine)
#   FRESH_MACHINE_MIRROR  Debian mirror for debootstrap (default: the first
#                         Debian source of this machine's apt configuration)
#   FRESH_MACHINE_MAX_AGE_DAYS  rebuild the cached root when older (default 30)
#   FRESH_MACHINE_KEEP=1  keep the run's root folder afterwards
#   JOBS                  passed on to make (default: make's own, nproc)
set -euo pipefail

suite=bookworm
include=git,make,ca-certificates
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
cache=${FRESH_MACHINE_CACHE:-/var/cache/ondel-fresh-machine}
max_age_days=${FRESH_MACHINE_MAX_AGE_DAYS:-30}
tarball=$cache/$suite-minbase-${include//,/-}.tar

say() { echo "fresh-machine: $*"; }
die() { echo "fresh-machine: FAILED: $*" >&2; exit 1; }
start=$SECONDS
step_start=$SECONDS
step() {
  say "[$((SECONDS - start))s] $*"
  step_start=$SECONDS
}
step_done() { say "  done in $((SECONDS - step_start))s"; }

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mount namespaces)"
if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=900 \
    --no-install-recommends debootstrap || die "cannot install debootstrap"
fi
for tool in unshare chroot flock findmnt tar; do
  command -v "$tool" >/dev/null || die "$tool is missing (Debian packages util-linux, coreutils, tar)"
done

commit=$(git -C "$repo" rev-parse HEAD)
say "checking commit $commit of $repo"
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  say "note: uncommitted changes in $repo are not part of the check"
fi

# The Debian mirror this machine's apt already uses.
default_mirror() {
  local files=(/etc/apt/sources.list.d/*.sources /etc/apt/sources.list)
  local f
  for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    awk '
      /^URIs:/ && $2 ~ /\/debian\/?$/ { print $2; exit }
      /^deb / { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i ~ /^[a-z]+:\/\//) {
                  if ($i ~ /\/debian\/?$/) { print $i; exit } break } }
    ' "$f"
  done | head -n 1
}
mirror=${FRESH_MACHINE_MIRROR:-$(default_mirror)}

mkdir -p "$cache/apt-archives"
exec 9>"$cache/lock"

# --- the pristine root, made once (one maker at a time)
flock 9
if [ -f "$tarball" ] && [ -n "$(find "$tarball" -mtime +"$max_age_days")" ]; then
  say "cached root is older than $max_age_days days; making it again"
  rm -f "$tarball"
fi
if [ ! -f "$tarball" ]; then
  step "making the pristine root: debootstrap --variant=minbase --include=$include $suite ${mirror:-(the default mirror)}"
  boot=$(mktemp -d "$cache/debootstrap.XXXXXX")
  # The folder becomes the root's "/", which is 0755 on a real machine
  # (mktemp's 0700 would keep every other user out of the whole tree).
  chmod 0755 "$boot"
  # In a namespace of its own, so that no mount debootstrap leaves behind
  # survives it (the folder is removed afterwards).
  if ! unshare -m --propagation private debootstrap --variant=minbase \
      --include="$include" "$suite" "$boot" $mirror; then
    rm -rf "$boot"
    die "debootstrap failed"
  fi
  tar -C "$boot" -cf "$tarball.tmp" .
  mv "$tarball.tmp" "$tarball"
  rm -rf "$boot"
  step_done
else
  say "using the cached pristine root $tarball"
fi
flock -u 9

# --- a fresh copy of it, with the repository as a bundle to clone from
work=$(mktemp -d /var/tmp/ondel-fresh-machine.XXXXXX)
root=$work/root
cleanup() {
  if [ "${FRESH_MACHINE_KEEP:-}" = 1 ]; then
    say "kept $work"
  elif findmnt -rn -o TARGET | grep -q "^$root"; then
    say "something is still mounted under $root; left in place"
  else
    local t=$SECONDS
    rm -rf "$work"
    say "removed the run's root in $((SECONDS - t))s"
  fi
}
trap cleanup EXIT

step "unpacking the pristine root into $root"
mkdir "$root"
tar -C "$root" -xf "$tarball"
chmod 0755 "$root"  # also for roots cached with mktemp's 0700 as "/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The machine's own certificate authorities, as its resolver: on a network
# that inspects TLS, package clients inside (npm) reach the registries only
# through them. They join the root's store at the start of the run.
if ls /usr/local/share/ca-certificates/*.crt >/dev/null 2>&1; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
fi
# The packages downloaded by earlier runs, as links (runs may go in parallel,
# so the cache itself is never apt's working folder).
debs() { find "$cache/apt-archives" -maxdepth 1 -name '*.deb' -exec "$@" {} +; }
debs cp -al -n -t "$root/var/cache/apt/archives/" 2>/dev/null ||
  debs cp -a -n -t "$root/var/cache/apt/archives/"
git -C "$repo" bundle create "$root/root/ondel.bundle" HEAD 2>/dev/null
pristine_packages=$(chroot "$root" dpkg-query -W -f='${Package}\n' | wc -l)
pristine_kib=$(chroot "$root" dpkg-query -W -f='${Installed-Size}\n' | awk '{ s += $1 } END { print s }')
step_done

# The run: a plain clone, then the two README commands. The environment is
# a login's, not this script's.
inner='
set -eo pipefail
cd /root
update-ca-certificates >/dev/null 2>&1 || true
echo "fresh-machine: [chroot] git clone"
git -c advice.detachedHead=false clone -q ondel.bundle ondel
cd ondel
echo "fresh-machine: [chroot] make demo"
t=$(date +%s)
make demo
echo "fresh-machine: [chroot] make demo done in $(( $(date +%s) - t ))s"
t=$(date +%s)
echo "fresh-machine: [chroot] make test"
make test 2>&1 | tee /root/test.log
echo "fresh-machine: [chroot] make test done in $(( $(date +%s) - t ))s"
'
# Node.js trusts its own list of authorities unless told to read the
# system's store too.
env_vars=(HOME=/root LANG=C.UTF-8 TERM=dumb
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
[ -n "${JOBS:-}" ] && env_vars+=("JOBS=$JOBS")
# Under CI the run inside is CI's too: warnings are errors and a skipped test
# fails (see the Makefile).
[ -n "${CI:-}" ] && env_vars+=("CI=$CI")

step "running git clone, make demo and make test in the pristine root"
rc=0
unshare -m --propagation private sh -c '
  set -e
  root=$1; shift
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t sysfs sysfs "$root/sys"
  exec chroot "$root" /usr/bin/env -i "$@"
' run "$root" "${env_vars[@]}" bash -c "$inner" || rc=$?
step_done
# New downloads go to the cache for the next run.
( flock 9
  for deb in "$root"/var/cache/apt/archives/*.deb; do
    [ -e "$cache/apt-archives/${deb##*/}" ] ||
      cp -al "$deb" "$cache/apt-archives/" 2>/dev/null || cp -a "$deb" "$cache/apt-archives/"
  done ) || true
[ "$rc" -eq 0 ] || die "the run in the pristine root ended with status $rc (see above)"

# ctest exits 0 when tests were skipped; a skip here hides a gap.
if grep -q "The following tests did not run" "$root/root/test.log"; then
  sed -n '/The following tests did not run/,$p' "$root/root/test.log" >&2
  die "tests were skipped"
fi
grep -q "100% tests passed" "$root/root/test.log" || die "make test did not report all tests passed"

packages=$(chroot "$root" dpkg-query -W -f='${Package}\n' | wc -l)
kib=$(chroot "$root" dpkg-query -W -f='${Installed-Size}\n' | awk '{ s += $1 } END { print s }')
say "setup installed $((packages - pristine_packages)) packages," \
  "$(((kib - pristine_kib) / 1024)) MiB installed size"
say "passed: make demo and make test on a pristine Debian 12 root, nothing skipped," \
  "in $((SECONDS - start))s"
