#!/usr/bin/env bash
# Instructions a signature of the TA and of OpenSSL (keymaster_sign_bench
# under callgrind, collecting inside one measured function a run):
#   keymaster_ta/testing/sign_bench_callgrind.sh <keymaster_sign_bench> [signatures]
# With --client, instructions an operation of the TA's instance process (the
# service and its instances under callgrind, through TEE_HOST_OS) and of
# OpenSSL in the bench, for each case of keymaster_sign_bench --client: the
# difference between a run of n and one of 2n operations, over n.
#   keymaster_ta/testing/sign_bench_callgrind.sh <keymaster_sign_bench> --client <tee_host_os> [n]
set -euo pipefail
usage="usage: sign_bench_callgrind.sh <keymaster_sign_bench> [--client <tee_host_os>] [n]"
bench=${1:?$usage}
client=
if [ "${2:-}" = --client ]; then
  client=${3:?$usage}
  shift 2
fi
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
if [ -z "$client" ]; then
  echo "instructions a signature, $n signatures a function:"
  for pair in "RSA-2048 PKCS#1 v1.5 SHA-256:bench_ta_rsa_sign:bench_ossl_rsa_sign" \
              "ECDSA P-256 SHA-256:bench_ta_ecdsa_sign:bench_ossl_ecdsa_sign"; do
    IFS=: read -r name ta ossl <<<"$pair"
    a=$(count "$ta")
    b=$(count "$ossl")
    awk -v name="$name" -v a="$a" -v b="$b" -v n="$n" 'BEGIN {
      printf "%-30s TA %10.0f  OpenSSL %10.0f  ratio %.2f\n", name, a / n, b / n, a / b }'
  done
  exit 0
fi

# The service the bench starts runs under callgrind, and so does each
# instance it starts (--trace-children); each process writes its own file.
cat >"$tmp/os" <<WRAP
#!/bin/sh
exec valgrind --tool=callgrind --trace-children=yes \
  --callgrind-out-file="$tmp/run/cg.%p" "$client" "\$@" 2>>"$tmp/valgrind.log"
WRAP
chmod +x "$tmp/os"
# Instructions of the instance process and of OpenSSL's function in one run
# of `ops` operations of one case: "<instance> <openssl>".
client_count() {
  local case=$1 fn=$2 ops=$3
  rm -rf "$tmp/run" && mkdir "$tmp/run"
  TEE_HOST_OS="$tmp/os" valgrind --tool=callgrind --callgrind-out-file="$tmp/bench.out" \
    --collect-atstart=no --toggle-collect="$fn" \
    "$bench" --client "$ops" "$ops" "$case" >/dev/null 2>"$tmp/log" ||
    { cat "$tmp/log" >&2; exit 1; }
  local b
  # The bench's own count (the forks that start the service report 0).
  b=$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\)/\1/p' "$tmp/log" | sort -n | tail -1)
  # The service has stopped; its instance ends with it: wait for its file.
  local f=
  for _ in $(seq 100); do
    f=$(grep -l -- '--uuid' "$tmp"/run/cg.* 2>/dev/null | head -1 || true)
    [ -n "$f" ] && grep -q '^totals:' "$f" && break
    f=
    sleep 0.2
  done
  [ -n "$f" ] || { echo "sign_bench_callgrind: no count of the instance" >&2; exit 1; }
  echo "$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$f") $b"
}
echo "instructions an operation through the client API (the TA's instance process; OpenSSL), from runs of $n and $((2 * n)):"
for c in "cheap:ossl_cheap:cheap command (110)" \
         "ecdsa:ossl_ecdsa_sign_digest:ECDSA P-256 sign (132)" \
         "aes:ossl_aes_gcm:AES-128-GCM 1 KiB (112,113,114)" \
         "rsa:bench_ossl_rsa_sign:RSA-2048 SHA-256 (128,129,125,127)"; do
  IFS=: read -r key fn name <<<"$c"
  read -r i1 o1 <<<"$(client_count "$key" "$fn" "$n")"
  read -r i2 o2 <<<"$(client_count "$key" "$fn" $((2 * n)))"
  awk -v name="$name" -v i1="$i1" -v i2="$i2" -v o1="$o1" -v o2="$o2" -v n="$n" 'BEGIN {
    a = (i2 - i1) / n; b = (o2 - o1) / n
    printf "%-36s TA instance %10.0f  OpenSSL %10.0f  ratio %.2f\n", name, a, b, a / b }'
done
