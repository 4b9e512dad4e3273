#!/usr/bin/env bash
# Keymaster TA on the host trusted OS: sessions, operation handles, entropy,
# and the refusal of an unknown command.
set -euo pipefail
build=${1:-build}
client="$build/platform/host/tee/tee_client"
uuid=258be795-f9ca-40e6-a869-9ce6886c5d5d
if [ ! -x "$client" ] || [ ! -f "$build/tee/ta/$uuid.so" ]; then
  echo "keymaster TA or tee_client not built in $build; skipped"
  exit 0
fi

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
