#!/usr/bin/env bash
# Speed of one of our receivers as a multiple of minimodem's (the Debian
# package) decoding the same stream on the same machine in the same run:
# these machines are virtual and their speed swings from hour to hour, so
# only the ratio is comparable between runs.
#
# The stream is minimodem's own 300 baud burst of 8 bytes with 0.3 s of
# silence before and 0.5 s after, repeated to 60 s, with white noise 10 dB
# below the burst power. Rounds alternate minimodem and the receiver; every
# round prints both speeds (audio seconds per CPU second) and their ratio,
# and the median ratio ends the run.
#
# Usage: bench/brisktone_minimodem_ratio.sh [--receiver NAME] [--build DIR]
#                                 [--rate HZ] [--rounds N]
#   --receiver  brisktone (default): the brisktone detector, the always-on
#               part of the gated receiver (build/bench/brisktone_file_bench)
#   --build     build directory (default: build)
#   --rate      sample rate of the stream (default 48000)
#   --rounds    rounds of the two (default 7)
#   --callgrind also count the receiver's instructions per input sample
#               under valgrind (the steady figure; needs valgrind)
# Needs minimodem and sox (scripts/setup.sh installs them).
set -euo pipefail

receiver=brisktone
build=build
rate=48000
rounds=7
callgrind=0
while [ $# -gt 0 ]; do
  case "$1" in
    --receiver) receiver=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --callgrind) callgrind=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 0 ;;
    *) echo "brisktone_minimodem_ratio: unknown argument $1" >&2; exit 2 ;;
  esac
done
for tool in minimodem sox; do
  command -v "$tool" >/dev/null || {
    echo "brisktone_minimodem_ratio: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done

# Repeatable noise and dither: the same stream, and so the same score hash,
# in every run.
sox() { command sox -R "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_stream RATE DIR: DIR/stream.wav and DIR/stream.raw (signed 16-bit).
make_stream() {
  local rate=$1 dir=$2
  printf 'ONDEL-01' | minimodem --tx 300 -q -R "$rate" -f "$dir/burst.wav"
  # Half scale, so that burst plus noise stays clear of clipping.
  sox "$dir/burst.wav" "$dir/one.wav" vol 0.5 pad 0.3 0.5
  local one repeats burst_db noise_db
  one=$(soxi -D "$dir/one.wav")
  repeats=$(awk -v d="$one" 'BEGIN { r = int(60 / d); if (r * d < 60) r++; print r - 1 }')
  sox "$dir/one.wav" "$dir/clean.wav" repeat "$repeats" trim 0 60
  burst_db=$(sox "$dir/burst.wav" -n vol 0.5 stats 2>&1 | awk '/RMS lev dB/ { print $4 }')
  # Full-scale white noise from sox has an RMS level of -4.77 dB.
  noise_db=$(awk -v b="$burst_db" 'BEGIN { print b - 10 + 4.77 }')
  sox -n -r "$rate" -b 16 -c 1 "$dir/noise.wav" synth 60 whitenoise gain "$noise_db"
  sox -m -v 1 "$dir/clean.wav" -v 1 "$dir/noise.wav" -b 16 "$dir/stream.wav"
  sox "$dir/stream.wav" -t raw -e signed -b 16 -L "$dir/stream.raw"
}

# minimodem_speed WAV: audio seconds per CPU second (user + system, with
# its start-up, as a user would run it) of minimodem decoding WAV; its
# decoded bytes go to WAV.txt.
minimodem_speed() {
  local wav=$1 seconds cpu
  seconds=$(soxi -D "$wav")
  cpu=$( { TIMEFORMAT='%3U %3S'; time minimodem --rx 300 -q -f "$wav" >"$wav.txt" 2>/dev/null; } 2>&1 |
        tail -n 1 | awk '{ print $1 + $2 }')
  awk -v s="$seconds" -v c="$cpu" 'BEGIN { if (c <= 0) c = 0.001; printf "%.1f\n", s / c }'
}

# receiver_speed_brisktone DIR: audio seconds per CPU second of the detector
# on DIR/stream.raw; the full line (with the score hash) goes to DIR/brisktone.txt.
receiver_speed_brisktone() {
  local dir=$1 program="$build/bench/brisktone_file_bench"
  [ -x "$program" ] || { echo "brisktone_minimodem_ratio: $program not built" >&2; exit 1; }
  "$program" "$dir/stream.raw" "$rate" 40 2>"$dir/brisktone.err" | tee "$dir/brisktone.txt" | awk '{ print $3 }'
}

# instructions_brisktone DIR: instructions per input sample of Detect over
# one pass of DIR/stream.raw.
instructions_brisktone() {
  local dir=$1 program="$build/bench/brisktone_file_bench" samples total
  samples=$(( $(stat -c %s "$dir/stream.raw") / 2 ))
  valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" \
    --toggle-collect='audio_ondelnet::BrisktoneDetector::Detect*' \
    "$program" "$dir/stream.raw" "$rate" 1 nohash >/dev/null 2>&1
  total=$(callgrind_annotate "$dir/callgrind.out" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
  awk -v t="$total" -v n="$samples" 'BEGIN { printf "%.2f\n", t / n }'
}

case "$receiver" in
  brisktone) ;;
  *) echo "brisktone_minimodem_ratio: unknown receiver $receiver" >&2; exit 2 ;;
esac

echo "Making the stream: minimodem 300 baud bursts at $rate Hz, 60 s, noise at -10 dB"
make_stream "$rate" "$work"
ratios=()
for ((r = 1; r <= rounds; ++r)); do
  m=$(minimodem_speed "$work/stream.wav")
  b=$("receiver_speed_$receiver" "$work")
  ratio=$(awk -v b="$b" -v m="$m" 'BEGIN { printf "%.2f\n", b / m }')
  ratios+=("$ratio")
  echo "round $r/$rounds: minimodem ${m}x real time, $receiver ${b}x, ratio $ratio"
done
bursts=$(grep -ao 'ONDEL-01' "$work/stream.wav.txt" | wc -l || true)
echo "minimodem decoded $bursts bursts intact; $receiver: $(cat "$work/$receiver.txt")"
if [ "$receiver" = brisktone ]; then
  sed -n 's/^brisktone_file_bench: //p' "$work/brisktone.err"
fi
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "median ratio $receiver / minimodem: $median"
if [ "$callgrind" = 1 ]; then
  echo "$receiver instructions per input sample (callgrind): $("instructions_$receiver" "$work")"
fi
