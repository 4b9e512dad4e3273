#!/usr/bin/env bash
# The DSSS receiver against minimodem (Debian) on equal terms, in one run.
#
# Each modem gets a 60 s capture of its own 8-byte bursts (0.3 s of silence
# before each, 0.5 s after, repeated to 60 s) in white noise 10 dB below the
# burst's power, at 44100 Hz, 16-bit mono. minimodem decodes at 300 baud;
# the DSSS receiver at its defaults (4096-sample blocks, a token query every
# 0.5 s of audio). Both are timed as whole processes, CPU time (user + sys),
# the two in turn for several rounds so that a drift of the machine's speed
# hits both; the figures are audio seconds per CPU second and their ratio.
#
# usage: bench/minimodem_ratio.sh [BUILD_DIR [ROUNDS [RUNS_PER_ROUND]]]
set -euo pipefail
build=${1:-build}
rounds=${2:-7}
runs=${3:-5}
decoder="$build/bench/ondelnet_file_decoder_bench"
for tool in minimodem sox soxi awk; do
  command -v "$tool" >/dev/null || {
    echo "needs $tool (Debian packages minimodem and sox)" >&2
    exit 1
  }
done
[ -x "$decoder" ] || { echo "build $decoder first (make build)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -n "${KEEP_CAPTURES:-}" ] && trap 'echo "captures kept in $tmp"' EXIT
rate=44100

# make_capture BURST.wav OUT.wav: the burst padded, repeated to 60 s, with
# white noise 10 dB below the burst's power.
make_capture() {
  local burst=$1 out=$2
  sox "$burst" "$tmp/padded.wav" pad 0.3 0.5
  local duration reps rms noise_rms
  duration=$(soxi -D "$tmp/padded.wav")
  # "repeat N" plays N + 1 times: enough to reach 60 s, then cut there.
  reps=$(awk -v d="$duration" 'BEGIN { print int(60 / d) }')
  sox "$tmp/padded.wav" "$tmp/repeated.wav" repeat "$reps" trim 0 60
  rms=$(sox "$burst" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
  sox -n -r "$rate" -c 1 -b 16 "$tmp/noise1.wav" synth 60 whitenoise vol 0.1
  noise_rms=$(sox "$tmp/noise1.wav" -n stat 2>&1 |
    awk '/^RMS +amplitude/ { print $3 }')
  local gain
  gain=$(awk -v s="$rms" -v n="$noise_rms" 'BEGIN { print s / sqrt(10) / n }')
  sox -m -v 1 "$tmp/repeated.wav" -v "$gain" "$tmp/noise1.wav" -b 16 "$out"
  echo "  $(basename "$out"): bursts of $(soxi -D "$burst") s every $duration s, burst RMS $rms, noise 10 dB below"
}

echo "Making the captures in $tmp"
printf 'ONDEL!Z~' | minimodem --tx -q -R "$rate" -v 0.5 -f "$tmp/mm_burst.wav" 300
make_capture "$tmp/mm_burst.wav" "$tmp/minimodem.wav"
"$decoder" --write-burst "$tmp/dsss_burst.raw" >/dev/null
sox -t raw -r "$rate" -e signed -b 16 -c 1 -L "$tmp/dsss_burst.raw" \
  "$tmp/dsss_burst.wav"
make_capture "$tmp/dsss_burst.wav" "$tmp/dsss.wav"
sox "$tmp/dsss.wav" -t raw -e signed -b 16 -L "$tmp/dsss.raw"

echo "Checking that both decode their capture"
mm_found=$(minimodem --rx -q -f "$tmp/minimodem.wav" 300 2>/dev/null |
  grep -o 'ONDEL!Z~' | wc -l || true)
echo "  minimodem: $mm_found complete bursts of 'ONDEL!Z~' decoded"
"$decoder" "$tmp/dsss.raw" | sed 's/^/  DSSS: /'

# cpu_seconds CMD...: user + sys CPU seconds of |runs| runs of CMD.
cpu_seconds() {
  local TIMEFORMAT='%U %S'
  local t
  t=$( { time (for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1; done) ; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f\n", a[1] + a[2] }'
}

echo "Timing: $rounds rounds of $runs runs of each, in turn"
audio=$((60 * runs))
ratios=()
for ((r = 1; r <= rounds; r++)); do
  mm=$(cpu_seconds minimodem --rx -q -f "$tmp/minimodem.wav" 300)
  ds=$(cpu_seconds "$decoder" "$tmp/dsss.raw")
  line=$(awk -v a="$audio" -v m="$mm" -v d="$ds" 'BEGIN {
    printf "%.0f %.0f %.3f", a / m, a / d, m / d }')
  read -r mm_rt ds_rt ratio <<<"$line"
  printf '  round %d: minimodem %6.0fx real time, DSSS %6.0fx, ratio %.3f\n' \
    "$r" "$mm_rt" "$ds_rt" "$ratio"
  ratios+=("$ratio")
  mm_all+=("$mm_rt")
  ds_all+=("$ds_rt")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
echo "Result (medians over $rounds rounds): minimodem $(median "${mm_all[@]}")x real time, DSSS $(median "${ds_all[@]}")x, DSSS / minimodem speed $(median "${ratios[@]}")"
