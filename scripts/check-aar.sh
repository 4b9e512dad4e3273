#!/usr/bin/env bash
# Checks the Android library in a local Maven repository folder as
# scripts/aar.sh lays it out: the folder layout against the POM, the files
# beside the AAR, the AAR's entries, its manifest, its consumer rules against
# classes.jar, Java 8 bytecode, and each ABI's libondel.so (the ELF machine,
# scripts/check-libondel.sh, under 500 KB). Prints the sizes and ends with
# "aar: N passed, M failed"; exits non-zero on a failure.
#   scripts/check-aar.sh [--host] REPO ABI...
# --host: host-built libraries (see scripts/check-libondel.sh).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/android-abi.sh"
host=()
if [ "${1:-}" = --host ]; then host=(--host); shift; fi
repo=${1:?usage: $0 [--host] REPO ABI...}
shift
repo=$(cd "$repo" && pwd) || exit 2
abis=("$@")
[ ${#abis[@]} -gt 0 ] || { echo "usage: $0 [--host] REPO ABI..." >&2; exit 2; }

passed=0
failed=0
# The JDK's tools, started for a short run.
jt() { "$1" -J-XX:TieredStopAtLevel=1 -J-XX:+UseSerialGC "${@:2}"; }
check() {  # check NAME COMMAND...: one counted check
  local name=$1
  shift
  local output
  if output=$("$@" 2>&1); then
    passed=$((passed + 1))
    [ -n "$output" ] && echo "$output" | sed 's/^/   /'
    echo "ok   $name"
  else
    failed=$((failed + 1))
    [ -n "$output" ] && echo "$output" | sed 's/^/   /'
    echo "FAIL $name"
  fi
}
summary() {
  echo "aar: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

poms=$(find "$repo" -name '*.pom' 2>/dev/null)
if [ "$(echo "$poms" | grep -c .)" -ne 1 ]; then
  echo "FAIL one POM in $repo, found: ${poms:-none}"
  failed=$((failed + 1))
  summary
fi
pom_value() { sed -n "s:^  <$1>\(.*\)</$1>$:\1:p" "$poms"; }
group=$(pom_value groupId)
artifact=$(pom_value artifactId)
version=$(pom_value version)
dir=$repo/${group//.//}/$artifact/$version
base=$dir/$artifact-$version

layout() {
  [ -n "$group" ] && [ -n "$artifact" ] && [ -n "$version" ] ||
    { echo "groupId, artifactId or version missing"; return 1; }
  [ "$poms" = "$base.pom" ] || { echo "$poms is not at $base.pom"; return 1; }
  [ "$(pom_value packaging)" = aar ] || { echo "packaging is not aar"; return 1; }
  echo "$group:$artifact:$version"
}
check "POM coordinates match the folder <group>/<artifact>/<version>/" layout

beside() {
  local f
  for f in "$base.aar" "$base.pom" "$base-sources.jar" "$base-javadoc.jar"; do
    [ -s "$f" ] || { echo "missing $f"; return 1; }
  done
  [ "$(find "$dir" -type f | wc -l)" -eq 4 ] || { echo "other files in $dir"; return 1; }
}
check "the AAR, POM, sources and javadoc jars" beside
[ -f "$base.aar" ] || summary

(cd "$work" && mkdir aar && cd aar && jt jar xf "$base.aar") ||
  { echo "FAIL the AAR unpacks"; failed=$((failed + 1)); summary; }
aar=$work/aar

entries() {
  local expected actual
  expected=$( { printf '%s\n' AndroidManifest.xml classes.jar proguard.txt R.txt \
    META-INF/com/android/build/gradle/aar-metadata.properties
    for abi in "${abis[@]}"; do echo "jni/$abi/libondel.so"; done; } | sort)
  actual=$(cd "$aar" && find . -type f | sed 's:^\./::' | sort)
  [ "$expected" = "$actual" ] || { diff <(echo "$expected") <(echo "$actual"); return 1; }
  echo "ABI folders: $(cd "$aar/jni" && echo *)"
}
check "AAR entries are exactly the library's" entries

manifest() {
  local m=$aar/AndroidManifest.xml package min
  package=$(sed -n 's/.*package="\([^"]*\)".*/\1/p' "$m")
  min=$(sed -n 's/.*android:minSdkVersion="\([0-9]*\)".*/\1/p' "$m")
  [ "$package" = com.velmar.android.qps.audiomodem ] || { echo "package '$package'"; return 1; }
  [ "$min" = 21 ] || { echo "minSdkVersion '$min'"; return 1; }
  grep -q 'uses-permission' "$m" && { echo "declares a permission"; return 1; }
  echo "package $package, minSdkVersion $min"
}
check "manifest: package and minSdkVersion" manifest

metadata() {
  grep -qx 'aarFormatVersion=1.0' "$aar/META-INF/com/android/build/gradle/aar-metadata.properties"
}
check "AAR metadata: format version 1.0" metadata

(cd "$work" && mkdir classes && cd classes && jt jar xf "$aar/classes.jar")
classes=$(cd "$work/classes" && find . -name '*.class' | sed 's:^\./::; s:\.class$::' | tr / . | sort)

content() {
  local c
  for c in com.velmar.android.qps.audiomodem.NativeEncoder \
      com.velmar.android.qps.audiomodem.NativeDecoder \
      com.velmar.ondelnet.nano.Data\$DecodedTokens \
      com.velmar.android.qps.audiomodem.api.TokenDecoder \
      com.velmar.android.qps.audiomodem.api.CaptureLoop; do
    grep -qxF "$c" <<<"$classes" || { echo "no $c"; return 1; }
  done
  if grep -E 'Test$|Demo' <<<"$classes"; then echo "test or demo classes"; return 1; fi
  echo "$(grep -c . <<<"$classes") classes"
}
check "classes.jar: the API and the natives' classes, no tests" content

bytecode() {
  local versions
  versions=$(cd "$work/classes" && jt javap -v $(find . -name '*.class') | sed -n 's/^ *major version: //p' | sort | uniq -c)
  [ "$(awk '{n += $1} END {print n}' <<<"$versions")" -eq "$(grep -c . <<<"$classes")" ] ||
    { echo "javap did not read every class"; return 1; }
  awk '$2 > 52 {bad = 1} END {exit bad}' <<<"$versions" || { echo "$versions"; return 1; }
  echo "class file versions (count, major):" $versions
}
check "classes.jar is Java 8 bytecode (major version 52 at most)" bytecode

rules() {
  local names c
  names=$(sed -n 's/^-keep[a-z]* class \([^ ]*\) .*/\1/p' "$aar/proguard.txt")
  [ -n "$names" ] || { echo "no -keep rules"; return 1; }
  for c in $names; do
    grep -qxF "$c" <<<"$classes" || { echo "the rules keep $c, which classes.jar lacks"; return 1; }
  done
  grep -q 'native <methods>' "$aar/proguard.txt" || { echo "the natives are not kept"; return 1; }
}
check "proguard.txt keeps classes that classes.jar has, and the natives" rules

sources() {
  local top c
  top=$(grep -v '\$' <<<"$classes")
  local listing
  listing=$(jt jar tf "$base-sources.jar")
  for c in $top; do
    grep -qxF "${c//.//}.java" <<<"$listing" || { echo "no source of $c"; return 1; }
  done
  listing=$(jt jar tf "$base-javadoc.jar")
  grep -qx 'index.html' <<<"$listing" || { echo "no index.html in the javadoc jar"; return 1; }
  grep -qx 'com/velmar/android/qps/audiomodem/api/TokenDecoder.html' <<<"$listing" ||
    { echo "no TokenDecoder page in the javadoc jar"; return 1; }
}
check "sources jar has every class's source, javadoc jar the API pages" sources

library() {
  local abi=$1 lib=$aar/jni/$1/libondel.so machine size
  machine=$(readelf -h "$lib" | sed -n 's/^ *Machine: *//p')
  [ "$machine" = "$(abi_elf_machine "$abi")" ] || { echo "$abi holds a library for '$machine'"; return 1; }
  "$here/check-libondel.sh" "${host[@]}" "$lib" "$(abi_tool_prefix "$abi")" || return 1
  size=$(stat -c %s "$lib")
  [ "$size" -lt 512000 ] || { echo "$size bytes, above 500 KB"; return 1; }
}
for abi in "${abis[@]}"; do
  check "jni/$abi/libondel.so: $(abi_elf_machine "$abi"), 16 KB pages, only the natives, under 500 KB" library "$abi"
done

echo "sizes (bytes):"
for abi in "${abis[@]}"; do
  [ -f "$aar/jni/$abi/libondel.so" ] && printf '  jni/%s/libondel.so %s\n' "$abi" "$(stat -c %s "$aar/jni/$abi/libondel.so")"
done
printf '  classes.jar %s\n' "$(stat -c %s "$aar/classes.jar")"
for f in "$base.aar" "$base-sources.jar" "$base-javadoc.jar" "$base.pom"; do
  printf '  %s %s\n' "${f##*/}" "$(stat -c %s "$f")"
done
summary
