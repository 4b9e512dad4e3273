#!/usr/bin/env bash
# Fuzzes the keymaster TA's DER decoders with libFuzzer for a while.
#   scripts/fuzz-keymaster-der.sh [seconds] [build-dir]
# Configures a clang build (AddressSanitizer, UndefinedBehaviorSanitizer,
# coverage instrumentation) in build-dir (default build-fuzz-keymaster),
# builds the fuzz target and runs it on a working copy of the seed corpus;
# new inputs it finds stay in <build-dir>/keymaster-der-corpus.
set -euo pipefail
seconds=${1:-60}
build=${2:-build-fuzz-keymaster}
cd "$(dirname "$0")/.."
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g -O1"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DKEYMASTER_LIBFUZZER=ON -DONDEL_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j4 --target keymaster_der_fuzz
corpus="$build/keymaster-der-corpus"
mkdir -p "$corpus"
cp -n keymaster_ta/testdata/der_corpus/* keymaster_ta/testdata/der_corpus_found/* \
  "$corpus"/
"$build"/keymaster_ta/keymaster_der_fuzz -max_total_time="$seconds" \
  -max_len=4096 -print_final_stats=1 "$corpus"
