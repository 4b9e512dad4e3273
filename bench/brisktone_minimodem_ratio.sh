#!/usr/bin/env bash
# Speed of the brisktone receiver as a multiple of its peers' on the same
# machine in the same run: minimodem (the Debian package) and, when
# GGWAVE_SOURCE names ggwave's source tarball, ggwave's normal protocol
# (built -O3 from it). These machines are virtual and their speed swings
# from hour to hour, so only the ratios are comparable between runs.
#
# At each sample rate (48000 Hz, then 44100 Hz) the receiver is timed as a
# user runs it, the whole gated receiver of `ondel decode --brisktone`
# (conversion, pre-buffer, gate, detector and decoder), on 60 s of white
# noise (sigma 0.02 of full scale) and on 60 s of its own tokens (0.3 s of
# silence before each, 0.5 s after) in noise 10 dB below them. The peers
# decode 60 s of their own bursts made the same way (minimodem 8 bytes at
# 300 baud, ggwave 8 bytes). All are whole processes, CPU time (user +
# sys), in turn for several rounds; the figures are audio seconds per CPU
# second, the ratios are the receiver's to each peer, and the medians end
# the run. The detector alone (bench/brisktone_file_bench on the noise, no
# process start-up) is an extra row, labelled so.
#
# Usage: bench/brisktone_minimodem_ratio.sh [--build DIR] [--rate HZ]
#                                 [--rounds N] [--runs N] [--callgrind]
#   --build     build directory (default: build)
#   --rate      one sample rate instead of 48000 and 44100
#   --rounds    rounds (default 7)
#   --runs      runs of each program a round (default 3)
#   --callgrind also count the detector's instructions per input sample on
#               the noise under valgrind (needs valgrind)
# Needs minimodem and sox (scripts/setup.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

build=build
rates="48000 44100"
rounds=7
runs=3
callgrind=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --rate) rates=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --callgrind) callgrind=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 0 ;;
    *) echo "brisktone_minimodem_ratio: unknown argument $1" >&2; exit 2 ;;
  esac
done
for tool in minimodem sox soxi; do
  command -v "$tool" >/dev/null || {
    echo "brisktone_minimodem_ratio: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
ondel_bin=$build/tools/ondel/ondel
detector=$build/bench/brisktone_file_bench
for program in "$ondel_bin" "$detector"; do
  [ -x "$program" ] || { echo "brisktone_minimodem_ratio: $program not built (make build)" >&2; exit 1; }
done
. "$here/peer_streams.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ggwave=$(peer_ggwave "$build")
[ -n "${GGWAVE_SOURCE:-}" ] && [ -z "$ggwave" ] && echo "no ggwave peer (see above)" >&2

# instructions_detector RAW RATE: instructions per input sample of Detect
# over one pass of RAW.
instructions_detector() {
  local raw=$1 rate=$2 samples total
  samples=$(( $(stat -c %s "$raw") / 2 ))
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    --toggle-collect='audio_ondelnet::BrisktoneDetector::Detect*' \
    "$detector" "$raw" "$rate" 1 nohash >/dev/null 2>&1
  total=$(callgrind_annotate "$work/callgrind.out" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
  awk -v t="$total" -v n="$samples" 'BEGIN { printf "%.2f\n", t / n }'
}

# rt SECONDS_OF_AUDIO CPU: real-time factor.
rt() { awk -v a="$1" -v c="$2" 'BEGIN { printf "%.0f\n", a / c }'; }

summary=()
for rate in $rates; do
  dir=$work/$rate
  mkdir -p "$dir"
  echo "== $rate Hz: making the streams"
  printf 'ONDEL-01' | minimodem --tx 300 -q -R "$rate" -f "$dir/mm_burst.wav"
  mm_sent=$(peer_capture "$dir/mm_burst.wav" "$dir/minimodem.wav" 60)
  "$ondel_bin" encode --brisktone -r "$rate" --silence 0 --text 'ondel!' "$dir/bt_burst.wav" 2>/dev/null
  bt_sent=$(peer_capture "$dir/bt_burst.wav" "$dir/tokens.wav" 60)
  noise_db=$(awk 'BEGIN { print 20 * log(0.02) / log(10) + 4.77 }')
  sox -n -r "$rate" -b 16 -c 1 "$dir/noise.wav" synth 60 whitenoise gain "$noise_db"
  sox "$dir/noise.wav" -t raw -e signed -b 16 -L "$dir/noise.raw"
  if [ -n "$ggwave" ]; then
    peer_ggwave_burst "$ggwave" "$rate" "$dir/gg_burst.wav" 'ONDEL-01'
    gg_sent=$(peer_capture "$dir/gg_burst.wav" "$dir/ggwave.wav" 60)
  fi

  mm_found=$(minimodem --rx 300 -q -f "$dir/minimodem.wav" 2>/dev/null | grep -ao 'ONDEL-01' | wc -l || true)
  bt_found=$("$ondel_bin" decode --brisktone --no-progress "$dir/tokens.wav" 2>/dev/null | grep -c 'crc ok' || true)
  noise_found=$("$ondel_bin" decode --brisktone --no-progress "$dir/noise.wav" 2>/dev/null | grep -c 'token' || true)
  line="  decoded: minimodem $mm_found of $mm_sent bursts intact, brisktone $bt_found of $bt_sent tokens ($noise_found on the noise)"
  gg_note=
  if [ -n "$ggwave" ]; then
    gg_found=$("$ggwave/ggwave-from-file" "$dir/ggwave.wav" 2>/dev/null | grep -ao 'ONDEL-01' | wc -l || true)
    line+=", ggwave $gg_found of $gg_sent messages"
    [ "$gg_found" = 0 ] && gg_note=" (ggwave decodes none of its bursts at this rate)"
  fi
  echo "$line"
  "$detector" "$dir/noise.raw" "$rate" 1 2>"$dir/detector.err" | tail -n 1 |
    awk '{ print "  detector score hash on the noise: " $6 }'
  sed -n 's/^brisktone_file_bench: /  detector: /p' "$dir/detector.err"

  echo "  timing: $rounds rounds of $runs runs of each, in turn"
  audio=$((60 * runs))
  mm_all=() gg_all=() noise_all=() tok_all=() det_all=()
  nm=() ng=() tm=() tg=()
  for ((r = 1; r <= rounds; r++)); do
    mm=$(cpu_seconds "$runs" minimodem --rx 300 -q -f "$dir/minimodem.wav")
    no=$(cpu_seconds "$runs" "$ondel_bin" decode --brisktone --no-progress "$dir/noise.wav")
    to=$(cpu_seconds "$runs" "$ondel_bin" decode --brisktone --no-progress "$dir/tokens.wav")
    gg=0
    [ -n "$ggwave" ] && gg=$(cpu_seconds "$runs" "$ggwave/ggwave-from-file" "$dir/ggwave.wav")
    det=$("$detector" "$dir/noise.raw" "$rate" 20 nohash 2>/dev/null | tail -n 1 | awk '{ printf "%.0f\n", $3 }')
    mm_all+=("$(rt "$audio" "$mm")") noise_all+=("$(rt "$audio" "$no")") tok_all+=("$(rt "$audio" "$to")")
    det_all+=("$det")
    nm+=("$(awk -v a="$mm" -v b="$no" 'BEGIN { printf "%.2f\n", a / b }')")
    tm+=("$(awk -v a="$mm" -v b="$to" 'BEGIN { printf "%.2f\n", a / b }')")
    line=$(printf '  round %d: minimodem %sx real time; gated receiver on noise %sx (%s minimodem), on tokens %sx (%s)' \
      "$r" "${mm_all[-1]}" "${noise_all[-1]}" "${nm[-1]}" "${tok_all[-1]}" "${tm[-1]}")
    if [ -n "$ggwave" ]; then
      gg_all+=("$(rt "$audio" "$gg")")
      ng+=("$(awk -v a="$gg" -v b="$no" 'BEGIN { printf "%.2f\n", a / b }')")
      tg+=("$(awk -v a="$gg" -v b="$to" 'BEGIN { printf "%.2f\n", a / b }')")
      line+="; ggwave ${gg_all[-1]}x (noise ${ng[-1]}, tokens ${tg[-1]} ggwave)"
    fi
    echo "$line; detector alone ${det}x"
  done
  line="$rate Hz: minimodem $(median "${mm_all[@]}")x real time; gated receiver (ondel decode --brisktone) on noise $(median "${noise_all[@]}")x = $(median "${nm[@]}") minimodem"
  [ -n "$ggwave" ] && line+=" = $(median "${ng[@]}") ggwave"
  line+=", on tokens $(median "${tok_all[@]}")x = $(median "${tm[@]}") minimodem"
  [ -n "$ggwave" ] && line+=" = $(median "${tg[@]}") ggwave normal ($(median "${gg_all[@]}")x)$gg_note"
  line+="; extra row, detector alone on noise (no start-up): $(median "${det_all[@]}")x"
  summary+=("$line")
  if [ "$callgrind" = 1 ]; then
    summary+=("$rate Hz: detector instructions per input sample (callgrind): $(instructions_detector "$dir/noise.raw" "$rate")")
  fi
done
echo "Result (medians over $rounds rounds, whole processes unless said):"
printf '  %s\n' "${summary[@]}"
