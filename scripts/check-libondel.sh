#!/usr/bin/env bash
# Checks libondel.so as a device ships it: it needs nothing but the system's
# C/C++ runtime (and log library), exports only the JNI natives, and its
# load segments are aligned for 16 KB pages (Android 15 devices may use
# them). Prints the needed libraries, the exports, the alignment and the
# stripped size.
#   scripts/check-libondel.sh [--host] path/to/libondel.so [tool-prefix, e.g. aarch64-linux-gnu-]
# --host: a host build, which links Debian's shared kissfft and Highway.
set -euo pipefail
host=0
if [ "${1:-}" = --host ]; then host=1; shift; fi
lib=${1:?usage: $0 [--host] libondel.so [tool-prefix]}
prefix=${2:-}
status=0

needed=$("${prefix}readelf" -d "$lib" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
echo "libondel: needs $(echo $needed)"
for n in $needed; do
  case "$n" in
    libc.so*|libm.so*|libdl.so*|libstdc++.so*|libc++.so*|libc++_shared.so*|libgcc_s.so*|liblog.so*|ld-linux*) ;;
    libkissfft-float.so*|libhwy.so*) [ "$host" -eq 1 ] || { echo "libondel: needs $n, which a phone does not have" >&2; status=1; } ;;
    *) echo "libondel: needs $n, which a phone does not have" >&2; status=1 ;;
  esac
done

exports=$("${prefix}nm" -D --defined-only "$lib" | awk '{print $3}')
natives=$(echo "$exports" | grep -c '^Java_' || true)
others=$(echo "$exports" | grep -v -e '^Java_' -e '^JNI_OnLoad$' -e '^JNI_OnUnload$' -e '^$' || true)
echo "libondel: exports $natives JNI natives"
if [ -n "$others" ]; then
  echo "libondel: exports more than the natives:" $others >&2
  status=1
fi

# Every PT_LOAD's alignment (the last column of readelf's program headers).
aligns=$("${prefix}readelf" -lW "$lib" | awk '$1 == "LOAD" {print $NF}')
[ -n "$aligns" ] || { echo "libondel: no load segments" >&2; status=1; }
for a in $aligns; do
  if [ $((a)) -lt $((0x4000)) ]; then
    echo "libondel: a load segment is aligned to $a, below the 16 KB pages (0x4000) of Android 15 devices" >&2
    status=1
  fi
done
echo "libondel: load segments aligned to $(echo $aligns | tr ' ' '\n' | sort -u | tr '\n' ' ')"

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
"${prefix}strip" --strip-unneeded -o "$stripped" "$lib"
echo "libondel: $(stat -c %s "$stripped") bytes stripped ($(stat -c %s "$lib") as built)"
exit $status
