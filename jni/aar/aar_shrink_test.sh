#!/usr/bin/env bash
# The consumer rules (proguard.txt) against a shrinker, as an app's release
# build applies them: a tiny app (testing/ShrinkApp.java) and ondel.jar are
# shrunk, optimized and obfuscated by ProGuard with the rules, against the
# Java 8 class library. Then
# - every class and native that jni/*.cc binds by name (Java_<class>_<name>
#   functions, "com/velmar/..." class names) keeps its name, and the classes
#   the natives fill keep every field;
# - the shrunk app runs a DSSS and a DTMF round trip through libondel.so;
# - without the rules for the natives and records, the same app fails, so the
#   run above proves the rules.
#   aar_shrink_test.sh ondel.jar LIBRARY_DIR SOURCE_DIR(jni)
set -euo pipefail
jar_file=$(realpath "$1")
library_dir=$(realpath "$2")
jni=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
quick=(-XX:TieredStopAtLevel=1 -XX:+UseSerialGC)
fail() { echo "shrink: $*" >&2; exit 1; }

javac --release 8 -J-XX:TieredStopAtLevel=1 -cp "$jar_file" -d app "$jni/aar/testing/ShrinkApp.java"
jar --create --file app.jar -C app .
java "${quick[@]}" "$jni/aar/testing/Java8PlatformJar.java" java8.jar

shrink() {  # shrink RULES OUT
  cat >"$2.pro" <<EOF
-injars app.jar
-injars $jar_file(!META-INF/**)
-outjars $2
-libraryjars java8.jar
-keep class ShrinkApp { public static void main(java.lang.String[]); }
-include $1
EOF
  proguard @"$2.pro" >"$2.log" 2>&1 || { cat "$2.log" >&2; fail "ProGuard failed with $1"; }
}
shrink "$jni/aar/proguard.txt" shrunk.jar

# What the natives bind by name. Native function names are
# Java_<class with _ for .>_<method>; names with escapes (_1, _0xxxx) would
# need decoding, and there are none.
natives=$(grep -ohE 'Java_[A-Za-z0-9_]+' "$jni"/*.cc | sort -u)
[ -n "$natives" ] || fail "no natives found in $jni/*.cc"
if grep -E '_[0-9]' <<<"$natives"; then fail "escaped JNI names: decode them here"; fi
looked_up=$(grep -ohE '"com/velmar/[A-Za-z0-9_/$]+"' "$jni"/*.cc | tr -d '"' | tr / . | sort -u)
[ -n "$looked_up" ] || fail "no class names found in $jni/*.cc"
native_classes=$(sed -E 's/^Java_//; s/_[^_]+$//; s/_/./g' <<<"$natives" | sort -u)

# One javap each for the classes as shipped and as shrunk; a class the
# shrinker renamed or removed is missing from the second.
classes=$(echo $native_classes $looked_up)
javap -J-XX:TieredStopAtLevel=1 -p -cp "$jar_file" $classes >before.txt
javap -J-XX:TieredStopAtLevel=1 -p -cp shrunk.jar $classes >after.txt 2>&1 ||
  { cat after.txt >&2; fail "a class the natives bind by name was renamed or removed"; }
for native in $natives; do
  method=${native##*_}
  grep -qE " native .* $method\(" after.txt || fail "native $method was renamed or removed ($native)"
done
fields() { awk -v c="$2" '/^[a-z ]*class /{cur=$0} index(cur, " " c " ") && /;$/ && !/\(/' "$1" | sort; }
for c in $looked_up; do
  [ "$(fields before.txt "$c")" = "$(fields after.txt "$c")" ] ||
    fail "fields of $c changed: $(diff <(fields before.txt "$c") <(fields after.txt "$c") | tr '\n' ' ')"
done
echo "shrink: $(wc -w <<<"$natives") natives in $(wc -w <<<"$native_classes") classes and" \
  "$(wc -w <<<"$looked_up") records the natives fill keep their names"

java "${quick[@]}" -Djava.library.path="$library_dir" -cp shrunk.jar ShrinkApp ||
  fail "the shrunk app failed with the consumer rules"

grep -v '^-keep class' "$jni/aar/proguard.txt" >partial.txt
shrink partial.txt control.jar
if java "${quick[@]}" -Djava.library.path="$library_dir" -cp control.jar ShrinkApp >control.out 2>&1; then
  fail "the app ran without the rules for the natives and records: the run above proves nothing"
fi
grep -q 'UnsatisfiedLinkError' control.out ||
  { cat control.out >&2; fail "without the rules the app failed otherwise than at binding a native"; }
echo "shrink: without the rules for the natives the shrunk app fails ($(grep -om1 'java.lang.[A-Za-z]*Error' control.out))"
