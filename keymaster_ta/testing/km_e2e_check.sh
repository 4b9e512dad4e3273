#!/usr/bin/env bash
# The openssl side of the end-to-end cases (testing/km_e2e_cases.cc): reads
# the "KMOUT <case>.<name> <hex>" lines on standard input and checks them
# with the openssl command (perl, which Debian always has, for the hex).
# KM_E2E_WRAPPING_KEY (hex), when set, is the TA's key-blob wrapping key:
# the blob transform and command 137 are checked with it too.
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
while read -r tag name hex; do
  [ "$tag" = KMOUT ] || continue
  printf '%s' "$hex" | perl -ne 'print pack("H*", $_)' >"$work/$name"
done < <(grep -a '^KMOUT ' | tr -d '\r')
cd "$work"
hex_of() { perl -e 'local $/; print unpack("H*", <STDIN>)' <"$1"; }
passed=0 failed=0
check() {
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then passed=$((passed + 1)); else
    failed=$((failed + 1)); echo "openssl check FAILED: $what"; fi
}
have() { for f in "$@"; do [ -f "$f" ] || { echo "missing output $f"; failed=$((failed + 1)); return 1; }; done; }

# Generated keys are well-formed and exported with their public halves.
if have keys.rsa_pkcs1 keys.rsa_spki keys.ec_sec1 keys.ec_spki; then
  check "generated RSA key" openssl rsa -inform DER -in keys.rsa_pkcs1 -check -noout
  check "RSA export is the key's public half" bash -c \
    'cmp <(openssl rsa -inform DER -in keys.rsa_pkcs1 -pubout -outform DER) keys.rsa_spki'
  check "generated EC key" openssl ec -inform DER -in keys.ec_sec1 -check -noout
  check "EC export is the key's public half" bash -c \
    'cmp <(openssl ec -inform DER -in keys.ec_sec1 -pubout -outform DER) keys.ec_spki'
fi

# RSA: signatures, ciphertexts and raw blocks of the TA.
if have rsa.pkcs1 rsa.msg rsa.sig_pkcs1 rsa.sig_pss rsa.sig_pss_md5 rsa.secret rsa.ct_oaep rsa.ct_oaep_md5 \
     rsa.ct_pkcs1 rsa.prepared rsa.sig_raw_pkcs1 rsa.block rsa.sig_raw_none; then
  openssl rsa -inform DER -in rsa.pkcs1 -out rsa.pem 2>/dev/null
  check "RSA PKCS#1 v1.5 SHA-256 signature" openssl dgst -sha256 -verify \
    <(openssl rsa -in rsa.pem -pubout 2>/dev/null) -signature rsa.sig_pkcs1 rsa.msg
  check "RSA PSS SHA-256 signature" openssl dgst -sha256 -sigopt rsa_padding_mode:pss \
    -sigopt rsa_pss_saltlen:32 -verify <(openssl rsa -in rsa.pem -pubout 2>/dev/null) \
    -signature rsa.sig_pss rsa.msg
  check "RSA PSS MD5 signature" openssl dgst -md5 -sigopt rsa_padding_mode:pss \
    -sigopt rsa_pss_saltlen:auto -verify <(openssl rsa -in rsa.pem -pubout 2>/dev/null) \
    -signature rsa.sig_pss_md5 rsa.msg
  check "RSA OAEP MD5 ciphertext" bash -c 'openssl pkeyutl -decrypt -inkey rsa.pem \
    -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:md5 -pkeyopt rsa_mgf1_md:md5 \
    -in rsa.ct_oaep_md5 | cmp - rsa.secret'
  check "RSA OAEP SHA-256 ciphertext" bash -c 'openssl pkeyutl -decrypt -inkey rsa.pem \
    -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 \
    -in rsa.ct_oaep | cmp - rsa.secret'
  check "RSA PKCS#1 v1.5 ciphertext" bash -c 'openssl pkeyutl -decrypt -inkey rsa.pem \
    -pkeyopt rsa_padding_mode:pkcs1 -in rsa.ct_pkcs1 | cmp - rsa.secret'
  check "RSA raw block type 1 signature" bash -c 'openssl pkeyutl -verifyrecover -inkey rsa.pem \
    -pkeyopt rsa_padding_mode:pkcs1 -in rsa.sig_raw_pkcs1 | cmp - rsa.prepared'
  check "RSA raw unpadded signature" bash -c 'openssl pkeyutl -verifyrecover -inkey rsa.pem \
    -pkeyopt rsa_padding_mode:none -in rsa.sig_raw_none | cmp - rsa.block'
fi

# The blob transform is AES-128-CTR from a zero counter block, command 137
# HMAC-SHA-256, both under the wrapping key.
if [ -n "${KM_E2E_WRAPPING_KEY:-}" ] && have keys.blob keys.blob_once hmac.wrapped_msg hmac.wrapped_mac; then
  check "key blob transform" bash -c "openssl enc -aes-128-ctr -K $KM_E2E_WRAPPING_KEY \
    -iv 00000000000000000000000000000000 -in keys.blob | cmp - keys.blob_once"
  check "command 137 HMAC" bash -c "openssl dgst -sha256 -binary -mac HMAC \
    -macopt hexkey:$KM_E2E_WRAPPING_KEY hmac.wrapped_msg | cmp - hmac.wrapped_mac"
fi

# AES: the TA's ciphertexts decrypt with openssl.
if have aes.key aes.iv aes.pt aes.pt32 aes.ct_ecb aes.ct_cbc aes.ct_ctr; then
  key=$(hex_of aes.key) iv=$(hex_of aes.iv)
  check "AES-256-ECB" bash -c "openssl enc -d -aes-256-ecb -nopad -K $key -in aes.ct_ecb | cmp - aes.pt32"
  check "AES-256-CBC PKCS#7" bash -c "openssl enc -d -aes-256-cbc -K $key -iv $iv -in aes.ct_cbc | cmp - aes.pt"
  check "AES-256-CTR" bash -c "openssl enc -d -aes-256-ctr -K $key -iv $iv -in aes.ct_ctr | cmp - aes.pt"
fi

# HMAC-SHA-256.
if have hmac.key hmac.msg hmac.mac; then
  check "HMAC-SHA-256" bash -c "openssl dgst -sha256 -binary -mac HMAC \
    -macopt hexkey:$(hex_of hmac.key) hmac.msg | cmp - hmac.mac"
fi

# ECDSA P-256: over a SHA-256 digest, and over inputs of other lengths
# signed as given (openssl treats the input as the digest, as the TA must).
if have ecdsa.spki ecdsa.msg ecdsa.sig_sha256; then
  openssl ec -pubin -inform DER -in ecdsa.spki -out ecdsa.pem 2>/dev/null
  check "ECDSA SHA-256 signature" openssl dgst -sha256 -verify ecdsa.pem \
    -signature ecdsa.sig_sha256 ecdsa.msg
  # openssl takes at most 64 bytes as a digest; a longer input counts by its
  # leftmost 256 bits on P-256, which is what the check gives it then.
  for len in 20 32 48 64 100; do
    have ecdsa.raw_in_$len ecdsa.raw_sig_$len || continue
    in=ecdsa.raw_in_$len
    if [ "$len" -gt 64 ]; then head -c 32 "$in" >"$in.head"; in=$in.head; fi
    check "ECDSA over a $len-byte input" openssl pkeyutl -verify -pubin -inkey ecdsa.pem \
      -in "$in" -sigfile ecdsa.raw_sig_$len
  done
fi

for c in p224 p384 p521; do
  have ecdsa.${c}_spki ecdsa.${c}_sig_sha256 ecdsa.${c}_raw_in ecdsa.${c}_raw_sig || continue
  openssl ec -pubin -inform DER -in ecdsa.${c}_spki -out ecdsa.$c.pem 2>/dev/null
  check "ECDSA $c SHA-256 signature" openssl dgst -sha256 -verify ecdsa.$c.pem \
    -signature ecdsa.${c}_sig_sha256 ecdsa.msg
  check "ECDSA $c over a 64-byte input" openssl pkeyutl -verify -pubin -inkey ecdsa.$c.pem \
    -in ecdsa.${c}_raw_in -sigfile ecdsa.${c}_raw_sig
done

# Attestation: the fallback chains certify the keys, and signatures with
# the attestation keys verify.
for alg in rsa ec; do
  have attestation.${alg}_key attestation.${alg}_c1 attestation.${alg}_c2 \
    attestation.${alg}_tbs attestation.${alg}_sig || continue
  type=$( [ $alg = rsa ] && echo rsa || echo ec )
  check "$alg attestation certificate chain" bash -c "openssl verify -partial_chain \
    -CAfile <(openssl x509 -inform DER -in attestation.${alg}_c2) \
    <(openssl x509 -inform DER -in attestation.${alg}_c1)"
  check "$alg attestation key matches its certificate" bash -c "cmp \
    <(openssl x509 -inform DER -in attestation.${alg}_c1 -noout -pubkey) \
    <(openssl $type -inform DER -in attestation.${alg}_key -pubout 2>/dev/null)"
  check "$alg attestation signature" openssl dgst -sha256 -verify \
    <(openssl x509 -inform DER -in attestation.${alg}_c1 -noout -pubkey) \
    -signature attestation.${alg}_sig attestation.${alg}_tbs
done

echo "openssl: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
