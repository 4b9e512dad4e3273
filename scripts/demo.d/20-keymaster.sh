#!/usr/bin/env bash
# Keymaster TA on the host trusted OS: sessions, operation handles, entropy,
# the refusal of an unknown command; then an EC key generated, a message
# signed and the signature verified by openssl, and the attestation chain
# fetched and checked by openssl.
set -euo pipefail
build=${1:-build}
client="$build/platform/host/tee/tee_client"
uuid=258be795-f9ca-40e6-a869-9ce6886c5d5d
if [ ! -x "$client" ] || [ ! -f "$build/tee/ta/$uuid.so" ]; then
  echo "keymaster TA or tee_client not built in $build: build first (make build)"
  exit 1
fi

# A trusted OS service of the demo's own (the client starts it at the first
# open), stopped at the end.
svc=$(mktemp -d)
export TEE_HOST_SOCKET=$svc/tee.sock
trap '"$client" --stop; rm -rf "$svc"' EXIT

echo "-- one session (REE-backed storage): three handles, then entropy"
"$client" --uuid "$uuid" --rpmb 0 \
  invoke 110 - - vo invoke 110 - - vo invoke 110 - - vo \
  invoke 105 mi:str:demo-entropy

echo "-- a new session is a new instance (RPMB storage): handles restart at 0"
"$client" --uuid "$uuid" --rpmb 1 invoke 110 - - vo

echo "-- command 111 is not in the table: TEE_ERROR_BAD_PARAMETERS (0xffff0006)"
if "$client" --uuid "$uuid" invoke 111; then
  echo "unexpected success" >&2
  exit 1
fi

if ! command -v openssl >/dev/null; then
  echo "skipped: the openssl command is missing for the key and attestation checks"
  exit 77
fi
work=$(mktemp -d)
trap '"$client" --stop; rm -rf "$svc" "$work"' EXIT
# A storage of its own: nothing provisioned, so the build's fallback
# attestation data is served.
export TEE_HOST_STORAGE_DIR=$work/storage
# The storage is a setting of the service: a new one starts with it.
"$client" --stop

echo "-- generate a P-256 key (command 101): the blob is SEC1 DER"
"$client" --uuid "$uuid" invoke 101 mo:256,out="$work/ec.der" - vi:3,1
openssl ec -inform DER -in "$work/ec.der" -noout -text 2>/dev/null | grep -E "Private-Key|NIST"

echo "-- export its public key (103) and sign a message with SHA-256 (135, 136, 132)"
printf 'hello from the keymaster demo' > "$work/msg"
"$client" --uuid "$uuid" invoke 103 vi:3 mi:file:"$work/ec.der" mo:256,out="$work/pub.der" \
  invoke 135 - vi:4 invoke 136 mi:file:"$work/msg" \
  invoke 132 mi:file:"$work/ec.der" vio:4,2 - mo:80,out="$work/msg.sig"

echo "-- openssl verifies the signature"
openssl pkey -pubin -inform DER -in "$work/pub.der" -out "$work/pub.pem"
openssl dgst -sha256 -verify "$work/pub.pem" -signature "$work/msg.sig" "$work/msg"

echo "-- fetch the EC attestation key (139) and chain (140: C1 in p3, C2 in p1)"
"$client" --uuid "$uuid" invoke 139 vio:3,0 mo:2048,out="$work/att.der" \
  invoke 140 vi:3,2 mo:2048,out="$work/c2.der" - mo:2048,out="$work/c1.der"
for c in c1 c2; do
  openssl x509 -inform DER -in "$work/$c.der" -out "$work/$c.pem"
  echo "$c: $(openssl x509 -in "$work/$c.pem" -noout -subject)"
done
echo "-- openssl checks the chain and that C1 certifies the attestation key"
openssl verify -CAfile "$work/c2.pem" "$work/c1.pem"
openssl x509 -in "$work/c1.pem" -noout -pubkey > "$work/c1_pub.pem"
openssl ec -inform DER -in "$work/att.der" -pubout 2>/dev/null | cmp - "$work/c1_pub.pem" &&
  echo "C1 public key = attestation key"
