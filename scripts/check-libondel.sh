#!/usr/bin/env bash
# Checks libondel.so as a device ships it: it needs nothing but the system's
# C/C++ runtime (and log library), and exports only the JNI natives. Prints
# the needed libraries, the exports and the stripped size.
#   scripts/check-libondel.sh path/to/libondel.so [tool-prefix, e.g. aarch64-linux-gnu-]
set -euo pipefail
lib=${1:?usage: $0 libondel.so [tool-prefix]}
prefix=${2:-}
status=0

needed=$("${prefix}readelf" -d "$lib" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
echo "libondel: needs $(echo $needed)"
for n in $needed; do
  case "$n" in
    libc.so*|libm.so*|libdl.so*|libstdc++.so*|libc++.so*|libc++_shared.so*|libgcc_s.so*|liblog.so*|ld-linux*) ;;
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

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
"${prefix}strip" --strip-unneeded -o "$stripped" "$lib"
echo "libondel: $(stat -c %s "$stripped") bytes stripped ($(stat -c %s "$lib") as built)"
exit $status
