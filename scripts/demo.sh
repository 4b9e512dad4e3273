#!/usr/bin/env bash
# The end-to-end demonstration: runs each part, then one line that names the
# parts that ran, those skipped (with the reason) and those that failed. Exits
# non-zero when any part was skipped or failed.
#
# A part is a function demo_<name> listed in `parts`; it exits 0 when it ran,
# 77 after a last line "skipped: <reason>", anything else when it failed.
set -uo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."

demo_provenad() { bash scripts/demo.d/10-provenad.sh "$build"; }
demo_keymaster() { bash scripts/demo.d/20-keymaster.sh "$build"; }
demo_libondel() { bash scripts/demo.d/30-ondel.sh "$build"; }
demo_ondel_cli() { bash scripts/demo.d/40-ondel-cli.sh "$build"; }

parts=(
  provenad
  keymaster
  libondel
  ondel_cli
)

log=$(mktemp /tmp/ondel_demo_part.XXXXXX)
trap 'rm -f "$log"' EXIT
ran=() skipped=() failed=()
for part in "${parts[@]}"; do
  echo "=== $part ==="
  rc=0
  "demo_$part" 2>&1 | tee "$log" || rc=$?
  case $rc in
    0) ran+=("$part") ;;
    77) skipped+=("$part ($(tail -n 1 "$log" | sed 's/^skipped: //'))") ;;
    *) failed+=("$part (exit status $rc)") ;;
  esac
done

join() { local IFS=';'; local s="$*"; echo "${s//;/, }"; }
summary="demo: ran ${#ran[@]} of ${#parts[@]} parts"
[ ${#ran[@]} -gt 0 ] && summary+=" ($(join "${ran[@]}"))"
[ ${#skipped[@]} -gt 0 ] && summary+="; skipped: $(join "${skipped[@]}")"
[ ${#failed[@]} -gt 0 ] && summary+="; FAILED: $(join "${failed[@]}")"
echo "$summary"
[ ${#skipped[@]} -eq 0 ] && [ ${#failed[@]} -eq 0 ]
