#!/usr/bin/env bash
# libondel end to end through its JNI natives in a JVM: a DSSS token, the
# same behind the brisktone gate, and a DTMF token are encoded, written as
# WAV files, played into a simulated microphone with noise and decoded.
set -euo pipefail
build=${1:-build}
jni="$build/jni"
for f in "$jni/libondel.so" "$jni/ondel.jar" "$jni/ondel-demo.jar"; do
  [ -e "$f" ] || { echo "missing $f: build first (make build)"; exit 1; }
done
out=$(mktemp -d /tmp/ondel_demo.XXXXXX)
trap 'rm -rf "$out"' EXIT
# The library writes its log lines to standard error; the demo shows results.
java -Djava.library.path="$jni" -cp "$jni/ondel-demo.jar:$jni/ondel.jar" \
  com.velmar.android.qps.audiomodem.demo.OndelDemo "$out" 2>/dev/null \
  | sed "s|$out/|<tmp>/|"
echo "WAV files written: $(cd "$out" && ls | tr '\n' ' ')"
