#!/usr/bin/env bash
# The end-to-end demonstration; each part prints what it did.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
for part in scripts/demo.d/*.sh; do
  [ -e "$part" ] || continue
  echo "=== $(basename "$part" .sh) ==="
  bash "$part" "$build"
done
