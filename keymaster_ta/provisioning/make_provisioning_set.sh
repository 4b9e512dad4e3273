#!/usr/bin/env bash
# Generates a provisioning set for keymaster_ta: the key-blob wrapping key and
# the fallback attestation data (an RSA and an EC attestation key, each with a
# two-certificate chain: the attestation key's certificate, then the
# self-signed root that issued it).
#
#   make_provisioning_set.sh [--name <label>] [--rsa-bits <n>] <output-dir>
#
# Writes into <output-dir>:
#   provisioning.txt   the file the build reads (one "<item> <hex>" per line)
#   rsa_root.pem       the root certificates, for checking served chains
#   ec_root.pem
# The roots' private keys exist only while the script runs.
#
# A product build then points at the file:
#   cmake -DKEYMASTER_PROVISIONING_FILE=<output-dir>/provisioning.txt ...
# The file holds secrets in clear (the wrapping key, the attestation private
# keys): keep it out of the sources and readable only by the build.
#
# Defaults: label "product", RSA-2048. The development set in
# keymaster_ta/provisioning/development was made with
#   --name development --rsa-bits 1024
set -euo pipefail

name=product
rsa_bits=2048
out=
while [ $# -gt 0 ]; do
  case "$1" in
    --name) name=$2; shift 2 ;;
    --rsa-bits) rsa_bits=$2; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    -*) echo "make_provisioning_set.sh: unknown option $1" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done
if [ -z "$out" ]; then
  echo "usage: make_provisioning_set.sh [--name <label>] [--rsa-bits <n>] <output-dir>" >&2
  exit 2
fi
case "$rsa_bits" in
  1024|2048|3072|4096) ;;
  *) echo "make_provisioning_set.sh: --rsa-bits must be 1024, 2048, 3072 or 4096" >&2; exit 2 ;;
esac
command -v openssl >/dev/null || { echo "make_provisioning_set.sh: openssl not found" >&2; exit 1; }

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 077
days=7300

hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

# Root: self-signed CA certificate.
make_root() {  # <alg-label> <key-file>
  openssl req -new -x509 -key "$2" -sha256 -days "$days" \
    -subj "/O=Keymaster/OU=$name/CN=Keymaster $name attestation root $1" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$work/$1_root.pem"
}

# The attestation key's certificate, issued by the root. The attestation key
# signs the certificates of attested keys, so it is a CA without sub-CAs.
make_attestation_cert() {  # <alg-label> <attestation-key> <root-key>
  openssl req -new -key "$2" \
    -subj "/O=Keymaster/OU=$name/CN=Keymaster $name attestation key $1" \
    -out "$work/$1.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=critical,CA:TRUE,pathlen:0" \
    "keyUsage=critical,digitalSignature,keyCertSign" \
    "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" > "$work/$1.ext"
  openssl x509 -req -in "$work/$1.csr" -CA "$work/$1_root.pem" -CAkey "$3" \
    -set_serial "0x$(openssl rand -hex 8)" -sha256 -days "$days" \
    -extfile "$work/$1.ext" -out "$work/$1_att.pem" 2>/dev/null
}

to_der() {  # <pem> <der>
  openssl x509 -in "$1" -outform DER -out "$2"
}

# RSA: the attestation key as PKCS#1 RSAPrivateKey DER.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$rsa_bits" \
  -pkeyopt rsa_keygen_pubexp:65537 -out "$work/rsa_key.pem" 2>/dev/null
openssl rsa -in "$work/rsa_key.pem" -traditional -outform DER \
  -out "$work/rsa_key.der" 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 \
  -out "$work/rsa_root_key.pem" 2>/dev/null
make_root RSA "$work/rsa_root_key.pem"
make_attestation_cert RSA "$work/rsa_key.pem" "$work/rsa_root_key.pem"

# EC: P-256, the attestation key as SEC1 ECPrivateKey DER with the named
# curve and the public key.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 \
  -pkeyopt ec_param_enc:named_curve -out "$work/ec_key.pem"
openssl ec -in "$work/ec_key.pem" -outform DER -out "$work/ec_key.der" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 \
  -pkeyopt ec_param_enc:named_curve -out "$work/ec_root_key.pem"
make_root EC "$work/ec_root_key.pem"
make_attestation_cert EC "$work/ec_key.pem" "$work/ec_root_key.pem"

for alg in RSA EC; do
  to_der "$work/${alg}_att.pem" "$work/${alg}_c1.der"
  to_der "$work/${alg}_root.pem" "$work/${alg}_c2.der"
  openssl verify -CAfile "$work/${alg}_root.pem" "$work/${alg}_att.pem" >/dev/null
done
openssl rand -out "$work/wrap.bin" 16

{
  echo "# keymaster_ta provisioning set \"$name\", made $(date -u +%Y-%m-%d)"
  echo "# by make_provisioning_set.sh. Holds secrets in clear."
  if [ "$name" = development ]; then
    echo "# DEVELOPMENT KEYS: published with the sources, so they protect"
    echo "# nothing. Never ship a product with them."
  fi
  echo "keyblob_wrapping_key $(hex "$work/wrap.bin")"
  echo "rsa_attestation_key $(hex "$work/rsa_key.der")"
  echo "rsa_certificate_1 $(hex "$work/RSA_c1.der")"
  echo "rsa_certificate_2 $(hex "$work/RSA_c2.der")"
  echo "ec_attestation_key $(hex "$work/ec_key.der")"
  echo "ec_certificate_1 $(hex "$work/EC_c1.der")"
  echo "ec_certificate_2 $(hex "$work/EC_c2.der")"
} > "$out/provisioning.txt"
umask 022
cp "$work/RSA_root.pem" "$out/rsa_root.pem"
cp "$work/EC_root.pem" "$out/ec_root.pem"
chmod 644 "$out/rsa_root.pem" "$out/ec_root.pem"

printf 'make_provisioning_set.sh: wrote %s/provisioning.txt (RSA key %s bytes, EC key %s bytes)\n' \
  "$out" "$(stat -c %s "$work/rsa_key.der")" "$(stat -c %s "$work/ec_key.der")"
