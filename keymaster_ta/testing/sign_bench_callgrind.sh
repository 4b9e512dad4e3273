#!/usr/bin/env bash
# Instructions a signature of the TA and of OpenSSL (keymaster_sign_bench
# under callgrind, collecting inside one measured function a run):
#   keymaster_ta/testing/sign_bench_callgrind.sh <keymaster_sign_bench> [signatures]
set -euo pipefail
bench=${1:?usage: sign_bench_callgrind.sh <keymaster_sign_bench> [signatures]}
n=${2:-20}
command -v valgrind >/dev/null || { echo "sign_bench_callgrind: no valgrind" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
count() {
  valgrind --tool=callgrind --callgrind-out-file="$tmp/out" --collect-atstart=no \
    --toggle-collect="$1" "$bench" "$n" >/dev/null 2>"$tmp/log" ||
    { cat "$tmp/log" >&2; exit 1; }
  sed -n 's/^==[0-9]*== Collected : \([0-9]*\)/\1/p' "$tmp/log"
}
echo "instructions a signature, $n signatures a function:"
for pair in "RSA-2048 PKCS#1 v1.5 SHA-256:bench_ta_rsa_sign:bench_ossl_rsa_sign" \
            "ECDSA P-256 SHA-256:bench_ta_ecdsa_sign:bench_ossl_ecdsa_sign"; do
  IFS=: read -r name ta ossl <<<"$pair"
  a=$(count "$ta")
  b=$(count "$ossl")
  awk -v name="$name" -v a="$a" -v b="$b" -v n="$n" 'BEGIN {
    printf "%-30s TA %10.0f  OpenSSL %10.0f  ratio %.2f\n", name, a / n, b / n, a / b }'
done
