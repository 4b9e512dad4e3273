#!/usr/bin/env bash
# Packs libondel as an Android library (AAR) in a local Maven repository
# folder, <out>/com/velmar/ondel/<version>/, that a Gradle build takes with
# maven { url = uri("<out>") } and implementation("com.velmar:ondel:<version>"):
#   ondel-<version>.aar          AndroidManifest.xml, classes.jar, proguard.txt
#                                (the consumer shrinker rules), R.txt, the AAR
#                                metadata, jni/<abi>/libondel.so (stripped)
#   ondel-<version>.pom          packaging aar, no dependencies
#   ondel-<version>-sources.jar, ondel-<version>-javadoc.jar
# and checks the result (scripts/check-aar.sh).
#
#   scripts/aar.sh [--java DIR] [--out DIR] [--host] [ABI=path/to/libondel.so ...]
# --java DIR  build folder whose jni/ holds ondel.jar, ondel-sources.jar and
#             ondel-javadoc.jar (default build)
# --out DIR   the repository folder (default <java build>/maven); the
#             artifact's version folder in it is replaced
# --host      the libraries are host builds (Debian's shared kissfft and
#             Highway allowed): for the packaging test only
# ABI=lib     the library of each ABI (arm64-v8a, armeabi-v7a, x86_64), for
#             example NDK builds. Without any: build-arm64, build-armhf (the
#             cross builds, make cross-test) and build-device (the device
#             platform build, scripts/device-headers-check.sh), each brought
#             up to date first (only its libondel target is built).
# Relative paths are taken from the checkout's top folder.
# Environment: AAR_VERSION (default 1.0.0), JOBS.
set -euo pipefail
cd "$(dirname "$0")/.."

group=com.velmar
artifact=ondel
version=${AAR_VERSION:-1.0.0}
java_build=build
out=
host=()
libs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --java) java_build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --host) host=(--host); shift ;;
    *=*) libs+=("$1"); shift ;;
    *) echo "aar: unknown argument '$1' (see the comment at the top of $0)" >&2; exit 2 ;;
  esac
done
out=${out:-$java_build/maven}

source scripts/lib/android-abi.sh

if [ ${#libs[@]} -eq 0 ]; then
  for pair in arm64-v8a:build-arm64:"make cross-test ARCH=arm64" \
      armeabi-v7a:build-armhf:"make cross-test ARCH=armhf" \
      x86_64:build-device:scripts/device-headers-check.sh; do
    IFS=: read -r abi dir how <<<"$pair"
    if [ ! -f "$dir/CMakeCache.txt" ]; then
      echo "aar: $dir (libondel.so for $abi) is not configured; run '$how' first" >&2
      exit 1
    fi
    echo "== aar: libondel for $abi ($dir)"
    # Not make's own flags of a 'make aar': the folder's build is its own.
    env -u MAKEFLAGS -u MAKELEVEL cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target ondel
    libs+=("$abi=$dir/jni/libondel.so")
  done
fi

jni_out=$java_build/jni
for f in ondel.jar ondel-sources.jar ondel-javadoc.jar; do
  [ -f "$jni_out/$f" ] || { echo "aar: no $jni_out/$f; build the Java side of $java_build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/aar
mkdir -p "$stage/META-INF/com/android/build/gradle"
cp jni/aar/AndroidManifest.xml jni/aar/proguard.txt "$stage/"
cp jni/aar/aar-metadata.properties "$stage/META-INF/com/android/build/gradle/"
: >"$stage/R.txt"  # no resources
cp "$jni_out/ondel.jar" "$stage/classes.jar"
abis=()
for pair in "${libs[@]}"; do
  abi=${pair%%=*}
  lib=${pair#*=}
  prefix=$(abi_tool_prefix "$abi")
  [ -f "$lib" ] || { echo "aar: no library $lib for $abi" >&2; exit 1; }
  command -v "${prefix}strip" >/dev/null || {
    echo "aar: ${prefix}strip is missing (scripts/cross-setup.sh installs it)" >&2; exit 1; }
  mkdir -p "$stage/jni/$abi"
  "${prefix}strip" --strip-unneeded -o "$stage/jni/$abi/libondel.so" "$lib"
  abis+=("$abi")
done

dest=$out/${group//.//}/$artifact/$version
base=$dest/$artifact-$version
rm -rf "$dest"
mkdir -p "$dest"
jar --create --no-manifest --file "$base.aar" -C "$stage" .
cp "$jni_out/ondel-sources.jar" "$base-sources.jar"
cp "$jni_out/ondel-javadoc.jar" "$base-javadoc.jar"
sed -e "s/@GROUP@/$group/" -e "s/@ARTIFACT@/$artifact/" -e "s/@VERSION@/$version/" \
  jni/aar/pom.xml.in >"$base.pom"
echo "aar: $group:$artifact:$version in $out"
# Debian's toolchains link glibc: such a library checks the package and runs
# here, but a phone's bionic cannot load it.
for abi in "${abis[@]}"; do
  if readelf -d "$stage/jni/$abi/libondel.so" | grep -q 'Shared library: \[libc\.so\.6\]'; then
    echo "aar: note: jni/$abi/libondel.so links glibc (a Debian build); for phones pack NDK builds" \
      "(scripts/aar.sh $abi=<NDK build>/jni/libondel.so ..., see the README)"
  fi
done

scripts/check-aar.sh "${host[@]}" "$out" "${abis[@]}"
