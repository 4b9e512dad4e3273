#!/usr/bin/env bash
# The keymaster TA through the command-line client, with the openssl command
# as the independent party: generated keys parse, exported public keys are
# accepted, signatures cross in both directions (RSA PKCS#1 v1.5 and PSS
# with SHA-256, ECDSA with SHA-256, the attestation key), AES-CBC and
# AES-GCM ciphertexts cross in both directions and RSA-OAEP from openssl
# decrypts. AES-GCM on the OpenSSL side runs through aes_gcm_openssl.
#
#   vx_cli_interop_test.sh <tee_client> <aes_gcm_openssl>
# Exit status 0 on success, 77 (skipped) without openssl, 1 on a failure.
set -euo pipefail
client=$1
gcm=$2
uuid=258be795-f9ca-40e6-a869-9ce6886c5d5d
command -v openssl >/dev/null || { echo "openssl not found; skipped"; exit 77; }

w=$(mktemp -d)
# A trusted OS service of its own, stopped at the end.
export TEE_HOST_SOCKET=$w/tee.sock TEE_HOST_IDLE_EXIT=60
trap '"$client" --stop >/dev/null 2>&1 || true; rm -rf "$w"' EXIT
export TEE_HOST_STORAGE_DIR=$w/storage TEE_HOST_TRACE_LEVEL=1
fail() { echo "FAIL: $*" >&2; exit 1; }
# One session per call; the log goes to $w/out.
tc() { "$client" --uuid "$uuid" "$@" > "$w/out" || { cat "$w/out" >&2; fail "tee_client $*"; }; }
# Prints the size reported for slot $2 of command $1 in the last output.
size_of() { awk -v cmd="invoke $1:" -v slot="  p$2:" '
  index($0, "invoke") == 1 { on = index($0, cmd) == 1 }
  on && index($0, slot) == 1 { print $3; exit }' "$w/out"; }
pem_pub() { openssl pkey -pubin -inform DER -in "$1" -out "$2"; }

printf 'the contents of a certificate, signed' > "$w/msg"

# Flips the low bit of byte <offset> of <file>: a changed byte whatever it
# was (writing a fixed value changes nothing when the byte already has it).
flip_bit() {
  local byte
  byte=$(od -An -tu1 -j"$2" -N1 "$1" | tr -d ' ')
  printf "\\$(printf %03o $((byte ^ 1)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

echo "-- generated RSA-2048 (e 65537) and P-256 keys parse in openssl"
tc invoke 101 mo:2048,out="$w/rsa.der" - vi:1,65537
openssl rsa -inform DER -in "$w/rsa.der" -check -noout >/dev/null
openssl rsa -inform DER -in "$w/rsa.der" -text -noout > "$w/rsa.txt"
grep -q "Private-Key: (2048 bit" "$w/rsa.txt" || fail "RSA key size"
grep -q "publicExponent: 65537" "$w/rsa.txt" || fail "RSA exponent"
tc invoke 101 mo:256,out="$w/ec.der" - vi:3,1
openssl ec -inform DER -in "$w/ec.der" -check -noout 2>/dev/null
openssl ec -inform DER -in "$w/ec.der" -text -noout 2>/dev/null | grep -q "P-256" ||
  fail "EC curve"

echo "-- exported public keys are openssl's public keys"
tc invoke 103 vi:1 mi:file:"$w/rsa.der" mo:512,out="$w/rsa_pub.der"
openssl rsa -inform DER -in "$w/rsa.der" -pubout -outform DER -out "$w/rsa_pub.ref" 2>/dev/null
cmp "$w/rsa_pub.der" "$w/rsa_pub.ref" || fail "RSA SubjectPublicKeyInfo"
tc invoke 103 vi:3 mi:file:"$w/ec.der" mo:256,out="$w/ec_pub.der"
openssl ec -inform DER -in "$w/ec.der" -pubout -outform DER -out "$w/ec_pub.ref" 2>/dev/null
cmp "$w/ec_pub.der" "$w/ec_pub.ref" || fail "EC SubjectPublicKeyInfo"
pem_pub "$w/rsa_pub.der" "$w/rsa_pub.pem"
pem_pub "$w/ec_pub.der" "$w/ec_pub.pem"
openssl rsa -inform DER -in "$w/rsa.der" -out "$w/rsa.pem" 2>/dev/null
openssl ec -inform DER -in "$w/ec.der" -out "$w/ec.pem" 2>/dev/null

echo "-- RSA signatures of the TA verify in openssl"
openssl pkcs8 -topk8 -nocrypt -inform DER -in "$w/rsa.der" -outform DER -out "$w/rsa.p8"
tc invoke 130 mi:file:"$w/rsa.p8" vi:0,1 mo:2328,out="$w/rsa.rec"
pss=(-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32)
for padding in 5 3; do
  tc invoke 128 vi:2,$padding vi:4 invoke 129 mi:file:"$w/msg" \
     invoke 125 vi:2,$padding vi:4 mi:file:"$w/rsa.rec" vo \
     invoke 127 vi:2,$padding vi:4 - mo:256,out="$w/sig$padding"
  opts=()
  [ $padding = 3 ] && opts=("${pss[@]}")
  openssl dgst -sha256 "${opts[@]}" -verify "$w/rsa_pub.pem" \
    -signature "$w/sig$padding" "$w/msg" >/dev/null || fail "RSA signature, padding $padding"
done

echo "-- openssl's RSA signatures verify in the TA; a wrong one gives size 0"
openssl dgst -sha256 -sign "$w/rsa.pem" -out "$w/osig5" "$w/msg"
openssl dgst -sha256 "${pss[@]}" -sign "$w/rsa.pem" -out "$w/osig3" "$w/msg"
for padding in 5 3; do
  cp "$w/osig$padding" "$w/bad"
  flip_bit "$w/bad" 100
  for sig in "$w/osig$padding" "$w/bad"; do
    tc invoke 128 vi:3,$padding vi:4 invoke 129 mi:file:"$w/msg" \
       invoke 125 vi:3,$padding vi:4 mi:file:"$w/rsa.rec" vo \
       invoke 127 vi:3,$padding vi:4 - mio:file:"$sig",out="$w/ignored"
    want=256
    [ "$sig" = "$w/bad" ] && want=0
    [ "$(size_of 127 3)" = "$want" ] || fail "TA verification, padding $padding, $sig"
  done
done

echo "-- ECDSA with SHA-256 crosses in both directions"
tc invoke 135 - vi:4 invoke 136 mi:file:"$w/msg" \
   invoke 132 mi:file:"$w/ec.der" vio:4,2 - mo:80,out="$w/ecsig"
openssl dgst -sha256 -verify "$w/ec_pub.pem" -signature "$w/ecsig" "$w/msg" >/dev/null ||
  fail "ECDSA signature of the TA"
openssl dgst -sha256 -sign "$w/ec.pem" -out "$w/oecsig" "$w/msg"
tc invoke 135 - vi:4 invoke 136 mi:file:"$w/msg" \
   invoke 132 mi:file:"$w/ec_pub.der" vio:4,3 - mi:file:"$w/oecsig"

echo "-- command 138 signs with the attestation key of the served chain"
for alg in 1 3; do
  tc invoke 138 mi:file:"$w/msg" mo:512,out="$w/att$alg.sig" vi:$alg \
     invoke 140 vi:$alg,2 mo:2048,out="$w/c2.der" - mo:2048,out="$w/c1.der"
  openssl x509 -inform DER -in "$w/c1.der" -out "$w/c1.pem"
  openssl x509 -inform DER -in "$w/c2.der" -out "$w/c2.pem"
  openssl verify -CAfile "$w/c2.pem" "$w/c1.pem" >/dev/null || fail "chain of $alg"
  openssl x509 -in "$w/c1.pem" -pubkey -noout > "$w/att_pub.pem"
  openssl dgst -sha256 -verify "$w/att_pub.pem" -signature "$w/att$alg.sig" \
    "$w/msg" >/dev/null || fail "attestation signature of $alg"
done

echo "-- AES-CBC with PKCS#7 crosses in both directions"
key=000102030405060708090a0b0c0d0e0f
iv=f0e1d2c3b4a5968778695a4b3c2d1e0f
head -c 1000 /dev/urandom > "$w/pt"
tc invoke 112 vi:0,2 mi:hex:$key mi:hex:$iv vi:0,64 \
   invoke 113 vi:2 mi:file:"$w/pt" mo:2048,out="$w/ct1" \
   invoke 114 vi:2 - mo:64,out="$w/ct2"
cat "$w/ct1" "$w/ct2" > "$w/ct"
openssl enc -d -aes-128-cbc -K $key -iv $iv -in "$w/ct" -out "$w/pt.back"
cmp "$w/pt" "$w/pt.back" || fail "AES-CBC from the TA"
openssl enc -e -aes-128-cbc -K $key -iv $iv -in "$w/pt" -out "$w/oct"
tc invoke 112 vi:1,2 mi:hex:$key mi:hex:$iv vi:0,64 \
   invoke 113 vi:2 mi:file:"$w/oct" mo:2048,out="$w/d1" \
   invoke 114 vi:2 - mo:64,out="$w/d2"
cat "$w/d1" "$w/d2" | cmp - "$w/pt" || fail "AES-CBC from openssl"

echo "-- AES-GCM with additional data crosses in both directions"
nonce=a1a2a3a4a5a6a7a8a9aaabac
printf 'associated header' > "$w/aad"
tc invoke 112 vi:0,32 mi:hex:$key mi:hex:$nonce vi:16,0 \
   invoke 113 vi:32,1 mi:file:"$w/aad" \
   invoke 113 vi:32,0 mi:file:"$w/pt" mo:2048,out="$w/g1" \
   invoke 114 vi:32 - mo:64,out="$w/g2" mo:16,out="$w/tag"
cat "$w/g1" "$w/g2" > "$w/gct"
"$gcm" dec $key $nonce "$w/aad" "$w/gct" "$w/gpt" "$w/tag" || fail "AES-GCM from the TA"
cmp "$w/pt" "$w/gpt" || fail "AES-GCM plaintext"
"$gcm" enc $key $nonce "$w/aad" "$w/pt" "$w/ogct" "$w/otag"
for tag in good bad; do
  cp "$w/otag" "$w/t"
  [ $tag = bad ] && flip_bit "$w/t" 3
  if "$client" --uuid "$uuid" invoke 112 vi:1,32 mi:hex:$key mi:hex:$nonce vi:16,0 \
       invoke 113 vi:32,1 mi:file:"$w/aad" \
       invoke 113 vi:32,0 mi:file:"$w/ogct" mo:2048,out="$w/h1" \
       invoke 114 vi:32 - mo:64,out="$w/h2" mi:file:"$w/t" > "$w/out"; then
    [ $tag = good ] || fail "AES-GCM accepted a wrong tag"
    cat "$w/h1" "$w/h2" | cmp - "$w/pt" || fail "AES-GCM from openssl"
  else
    [ $tag = bad ] || { cat "$w/out" >&2; fail "AES-GCM from openssl refused"; }
    # keymaster VERIFICATION_FAILED (-30)
    grep -q "invoke 114: result 0xffffffe2" "$w/out" || fail "wrong-tag result"
  fi
done

echo "-- RSA-OAEP (SHA-256) from openssl decrypts in the TA"
printf 'a wrapped session key' > "$w/secret"
openssl pkeyutl -encrypt -pubin -inkey "$w/rsa_pub.pem" \
  -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 \
  -pkeyopt rsa_mgf1_md:sha256 -in "$w/secret" -out "$w/oaep"
tc invoke 125 vi:1,2 vi:4 mi:file:"$w/rsa.rec" vo \
   invoke 127 vi:1,2 vi:4 mi:file:"$w/oaep" mo:256,out="$w/secret.back"
cmp "$w/secret" "$w/secret.back" || fail "RSA-OAEP"

echo "all keymaster command-line interoperability checks passed"
