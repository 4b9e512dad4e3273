#!/usr/bin/env bash
# The Java platform that classes.jar uses, against the list of what has been
# checked to exist on Android at the AAR's minSdkVersion (21). An app's d8
# converts Java 8 bytecode and desugars lambdas, but a class or method that
# the phone's runtime lacks fails only there, at run time
# (NoClassDefFoundError, NoSuchMethodError): Java 8 added much that Android
# has only from API 24 or 26 (java.util.function, streams, Optional,
# Map.getOrDefault, Math.floorMod, ...). Every class and member of java.* or
# javax.* that the bytecode names must be in platform-api.txt.
#   aar_platform_api_test.sh ondel.jar platform-api.txt
set -euo pipefail
jar_file=$(realpath "$1")
list=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jt() { "$1" -J-XX:TieredStopAtLevel=1 -J-XX:+UseSerialGC "${@:2}"; }

cd "$work"
jt jar xf "$jar_file"
# Constant-pool classes, member references and method handles, and the
# classes in any descriptor (a parameter's type is needed to load the class).
jt javap -v $(find . -name '*.class') >javap.txt
{
  sed -n 's/^ *#[0-9]* = \(Class\|Methodref\|Fieldref\|InterfaceMethodref\|MethodHandle\) .*\/\/ \(REF_[A-Za-z]* \)\{0,1\}\(.*\)$/\3/p' javap.txt
  grep -oE 'L(java|javax)/[A-Za-z0-9_/$]+;' javap.txt | sed 's/^L//'
} | tr -d '"' | grep -E '^\[*L?(java|javax)/' | sed -E 's/^\[+L?//; s/;$//' | sort -u >used.txt
[ -s used.txt ] || { echo "platform-api: no platform references read from $jar_file" >&2; exit 1; }
grep -v -e '^#' -e '^$' "$list" | sort -u >known.txt
new=$(comm -23 used.txt known.txt)
if [ -n "$new" ]; then
  echo "platform-api: classes.jar uses what platform-api.txt does not list:" >&2
  echo "$new" | sed 's/^/  /' >&2
  echo "platform-api: check each on Android's API reference (\"Added in API level\" at most 21, or" \
    "desugared by d8) and add it to $list, or use something older" >&2
  exit 1
fi
echo "platform-api: $(wc -l <used.txt) platform classes and members, all known at API 21"
