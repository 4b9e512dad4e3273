#!/usr/bin/env bash
# The `ondel` command-line tool: a token encoded to a WAV file, played
# through a simulated room into the decoder, the same through a pipe as a
# live microphone would deliver it, and the first figure of the report.
# Files stay in <build>/ondel-demo for a look afterwards. One part of
# `make demo`.
set -euo pipefail
build=${1:-build}
ondel="$build/tools/ondel/ondel"
[ -x "$ondel" ] || { echo "missing $ondel: build first (make build)"; exit 1; }
out="$build/ondel-demo"
rm -rf "$out"
mkdir -p "$out"

echo "--- encode: the text token 'ondel!' (6 bytes + 2 CRC bytes), DSSS at 18.5 kHz"
"$ondel" encode --text 'ondel!' --repeat 2 "$out/token.wav"

echo "--- channel: a 0.4 s room (DRR 3 dB), walking towards the phone at 0.3 m/s,"
echo "    a 100 ppm clock offset, pink noise at 0 dB SNR, captured in stereo at 48 kHz"
"$ondel" channel --seed 1 --rt60 0.4 --drr 3 --speed 0.3 --clock-ppm 100 --snr 0 \
  --noise pink --capture-rate 48000 --channels 2 --pad 0.5 "$out/token.wav" "$out/room.wav"

echo "--- decode: the room recording"
"$ondel" decode "$out/room.wav"

echo "--- decode: the same as raw 16-bit PCM through a pipe (as from arecord), JSON lines"
"$ondel" channel --seed 1 --rt60 0.4 --drr 3 --snr 0 --noise pink "$out/token.wav" - 2>/dev/null \
  | "$ondel" decode --json -r 44100 -

echo "--- report: decode rate against SNR (3 tokens per point, a short version of 'ondel report')"
"$ondel" report -o "$out/report" --axes snr --snr -20,-15,-10,-5,0 --tokens 3 --idle-seconds 10
sed -n '/^| SNR/,/^$/p' "$out/report/report.md"
echo "first figure: $out/report/decode_rate_snr.png"
