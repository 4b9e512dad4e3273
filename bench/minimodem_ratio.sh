#!/usr/bin/env bash
# The DSSS receiver against its peers on equal terms, in one run: minimodem
# (Debian) and, when GGWAVE_SOURCE names ggwave's source tarball, ggwave's
# normal protocol (built -O3 from it, as bench/isa_counts.sh builds it).
#
# At each sample rate (48000 Hz, the rate phones capture at, then 44100 Hz)
# every modem gets a 60 s capture of its own bursts (minimodem 8 bytes at
# 300 baud, DSSS one `ondel encode` token, ggwave 8 bytes; 0.3 s of silence
# before each, 0.5 s after, repeated to 60 s) in white noise 10 dB below the
# burst's power, 16-bit mono. Each is decoded as a user runs it: minimodem
# --rx 300, `ondel decode` at its defaults, ggwave-from-file. All are timed
# as whole processes, CPU time (user + sys), in turn for several rounds so
# that a drift of the machine's speed hits all; the figures are audio
# seconds per CPU second and the DSSS receiver's ratios to each peer.
#
# usage: bench/minimodem_ratio.sh [BUILD_DIR [ROUNDS [RUNS_PER_ROUND]]]
#   RATES="48000 44100" (default) chooses the rows.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
rounds=${2:-7}
runs=${3:-3}
ondel_bin="$build/tools/ondel/ondel"
for tool in minimodem sox soxi awk; do
  command -v "$tool" >/dev/null || {
    echo "needs $tool (Debian packages minimodem and sox)" >&2
    exit 1
  }
done
[ -x "$ondel_bin" ] || { echo "build $ondel_bin first (make build)" >&2; exit 1; }
. "$here/peer_streams.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -n "${KEEP_CAPTURES:-}" ] && trap 'echo "captures kept in $tmp"' EXIT
ggwave=$(peer_ggwave "$build")
[ -n "${GGWAVE_SOURCE:-}" ] && [ -z "$ggwave" ] && echo "no ggwave peer (see above)" >&2

summary=()
for rate in ${RATES:-48000 44100}; do
  dir=$tmp/$rate
  mkdir -p "$dir"
  echo "== $rate Hz: making the captures in $dir"
  printf 'ONDEL!Z~' | minimodem --tx -q -R "$rate" -f "$dir/mm_burst.wav" 300
  mm_sent=$(peer_capture "$dir/mm_burst.wav" "$dir/minimodem.wav" 60)
  "$ondel_bin" encode -r "$rate" --silence 0 --text 'ondel!' "$dir/dsss_burst.wav" 2>/dev/null
  ds_sent=$(peer_capture "$dir/dsss_burst.wav" "$dir/dsss.wav" 60)
  if [ -n "$ggwave" ]; then
    peer_ggwave_burst "$ggwave" "$rate" "$dir/gg_burst.wav" 'ONDEL!Z~'
    gg_sent=$(peer_capture "$dir/gg_burst.wav" "$dir/ggwave.wav" 60)
  fi

  mm_found=$(minimodem --rx -q -f "$dir/minimodem.wav" 300 2>/dev/null | grep -ao 'ONDEL!Z~' | wc -l || true)
  ds_found=$("$ondel_bin" decode --no-progress "$dir/dsss.wav" 2>/dev/null | grep -c 'crc ok' || true)
  line="  decoded: minimodem $mm_found of $mm_sent bursts intact, DSSS $ds_found of $ds_sent tokens"
  if [ -n "$ggwave" ]; then
    gg_found=$("$ggwave/ggwave-from-file" "$dir/ggwave.wav" 2>/dev/null | grep -ao 'ONDEL!Z~' | wc -l || true)
    line+=", ggwave $gg_found of $gg_sent messages"
  fi
  echo "$line"
  gg_note=
  [ -n "$ggwave" ] && [ "$gg_found" = 0 ] && gg_note=" (ggwave decodes none of its bursts at this rate)"

  echo "  timing: $rounds rounds of $runs runs of each, in turn"
  audio=$((60 * runs))
  mm_all=() ds_all=() gg_all=() r_mm=() r_gg=()
  for ((r = 1; r <= rounds; r++)); do
    mm=$(cpu_seconds "$runs" minimodem --rx -q -f "$dir/minimodem.wav" 300)
    ds=$(cpu_seconds "$runs" "$ondel_bin" decode --no-progress "$dir/dsss.wav")
    gg=0
    [ -n "$ggwave" ] && gg=$(cpu_seconds "$runs" "$ggwave/ggwave-from-file" "$dir/ggwave.wav")
    read -r mm_rt ds_rt gg_rt vs_mm vs_gg < <(awk -v a="$audio" -v m="$mm" -v d="$ds" -v g="$gg" 'BEGIN {
      printf "%.0f %.0f %.0f %.3f %.3f\n", a / m, a / d, (g > 0 ? a / g : 0), m / d, (g > 0 ? g / d : 0) }')
    line=$(printf '  round %d: minimodem %6.0fx real time, DSSS %6.0fx, DSSS/minimodem %.3f' \
      "$r" "$mm_rt" "$ds_rt" "$vs_mm")
    [ -n "$ggwave" ] && line+=$(printf ', ggwave %6.0fx, DSSS/ggwave %.3f' "$gg_rt" "$vs_gg")
    echo "$line"
    mm_all+=("$mm_rt") ds_all+=("$ds_rt") gg_all+=("$gg_rt") r_mm+=("$vs_mm") r_gg+=("$vs_gg")
  done
  line="$rate Hz: minimodem $(median "${mm_all[@]}")x real time, DSSS $(median "${ds_all[@]}")x, DSSS / minimodem $(median "${r_mm[@]}")"
  [ -n "$ggwave" ] && line+=", ggwave normal $(median "${gg_all[@]}")x, DSSS / ggwave $(median "${r_gg[@]}")$gg_note"
  summary+=("$line")
done
echo "Result (medians over $rounds rounds, whole processes):"
printf '  %s\n' "${summary[@]}"
