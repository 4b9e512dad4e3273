#!/bin/sh
# private-mount-namespace.sh <command> [args...]: runs the command in a new
# mount namespace in which every mount is private, so that nothing it mounts
# shows up in the machine's own namespace. Where "/" is not a mount point (a
# plain chroot), "/" is first bound onto itself and entered through "/..",
# which crosses into the mount stacked on the root; that is refused when the
# mount holding "/" is shared with other namespaces, since the bind would then
# show up outside. Exits 1 with the reason on standard error when it cannot.
set -u
fail() { echo "$*" >&2; exit 1; }
self=$(readlink -f "$0") || exit 1
case "${1-}" in
  --inside) stage=inside; shift ;;
  --bound) stage=bound; shift; cd "$PRIVATE_NS_CWD" || exit 1 ;;
  *)
    PRIVATE_NS_CWD=$(pwd) exec unshare -m --propagation unchanged "$self" --inside "$@" ;;
esac

if mount --make-rprivate / 2>/dev/null; then
  unset PRIVATE_NS_CWD
  exec "$@"
fi
[ "$stage" = inside ] || fail "the mounts cannot be made private"

# A single bind first: it has no submounts, so undoing it touches nothing else.
mount --bind / / 2>/dev/null ||
  fail "/ is not a mount point and cannot be bound onto itself"
shared=$(awk '$5 == "/" { split($0, f, " - "); print (f[1] ~ / shared:/) ? "yes" : "no"; exit }' \
  /proc/self/mountinfo 2>/dev/null)
umount -l /.. || fail "cannot undo the trial bind of /"
case "$shared" in
  no) ;;
  yes) fail "/ is not a mount point and the mount holding it is shared with other namespaces" ;;
  *) fail "/ is not a mount point and /proc/self/mountinfo cannot tell whether its mount is shared" ;;
esac
mount --rbind / / || fail "/ cannot be made a mount point"
# "cd -P": a logical "cd /.." would stay on the old root.
cd -P /.. && exec chroot . "$self" --bound "$@"
