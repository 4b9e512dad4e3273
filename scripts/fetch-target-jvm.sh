#!/usr/bin/env bash
# Fetches Debian's headless Java runtime for a cross target and unpacks it
# under DEST (nothing is installed over the host's). Its bin/java becomes a
# script that starts the real launcher through qemu-user, so the tests, and
# the child JVMs that tests start from java.home, run without binfmt. Child
# processes are started by fork and exec (not through the JVM's spawn
# helper, a target program itself), so the script is what runs.
#   scripts/fetch-target-jvm.sh arm64|armhf DEST
# Prints the Java home.
set -euo pipefail

arch=${1:?usage: $0 arm64|armhf DEST}
dest=${2:?usage: $0 arm64|armhf DEST}
case "$arch" in
  arm64) qemu=qemu-aarch64 ;;
  armhf) qemu=qemu-arm ;;
  *) echo "fetch-target-jvm: unknown ARCH '$arch'" >&2; exit 2 ;;
esac
package=openjdk-17-jre-headless
home="$dest/root/usr/lib/jvm/java-17-openjdk-$arch"
if [ -x "$home/bin/java.bin" ]; then
  echo "$home"
  exit 0
fi
mkdir -p "$dest"
echo "fetch-target-jvm: downloading $package:$arch" >&2
(cd "$dest" && rm -f ./*.deb && apt-get download -q "$package:$arch" >&2)
echo "fetch-target-jvm: unpacking into $dest/root" >&2
dpkg-deb -x "$dest"/${package}_*.deb "$dest/root"
[ -x "$home/bin/java" ] || { echo "fetch-target-jvm: no java in $home" >&2; exit 1; }
emulator=$(command -v "$qemu") || { echo "fetch-target-jvm: $qemu not installed" >&2; exit 1; }
mv "$home/bin/java" "$home/bin/java.bin"
cat > "$home/bin/java" <<WRAPPER
#!/bin/sh
exec $emulator "\$(dirname "\$0")/java.bin" -Djdk.lang.Process.launchMechanism=FORK "\$@"
WRAPPER
chmod +x "$home/bin/java"
echo "$home"
