#!/usr/bin/env bash
# Long listening through a real sound server: a private PulseAudio daemon
# with a null sink, `ondel play` of a recording with a token every few
# seconds, `ondel listen` on the sink's monitor the whole time. Prints what
# was lost or false, the listener's memory over time, and its CPU per audio
# second beside `ondel decode` of the same recording.
#   bench/listen-soak.sh [build folder] [minutes] [seconds between tokens]
# Defaults: build, 10 minutes, a token every 4 s. Environment: LATENCY
# (listen --latency, default its own), RATE (the sink's rate, 48000).
# Not part of make test (it runs for the minutes asked); the tests run a
# 30 s form of it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
minutes=${2:-10}
every=${3:-4}
rate=${RATE:-48000}
ondel=$build/tools/ondel/ondel
[ -x "$ondel" ] || { echo "listen-soak: $ondel is missing (make build)" >&2; exit 1; }
for tool in pulseaudio sox; do
  command -v "$tool" >/dev/null || { echo "listen-soak: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/listen-soak.XXXXXX)
daemon=
listener=
cleanup() {
  [ -n "$listener" ] && kill "$listener" 2>/dev/null || true
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

seconds=$((minutes * 60))
tokens=$((seconds / every - 1))
echo "listen-soak: $tokens tokens, one every $every s, $seconds s at $rate Hz"
# Distinct tokens (a counter), each padded to its slot, one recording.
for i in $(seq 1 "$tokens"); do
  hex=$(printf '50%010x' "$i")
  "$ondel" encode --hex "$hex" --silence 0 -r "$rate" "$dir/token.wav" 2>/dev/null
  sox "$dir/token.wav" "$dir/slot$(printf %05d "$i").wav" pad 0 \
    "$(sox --i -D "$dir/token.wav" | awk -v e="$every" '{ printf "%.6f", e - $1 }')"
  echo "$hex" >>"$dir/sent"
done
sox -n -r "$rate" -c 1 -b 16 "$dir/lead.wav" trim 0 "$every"
sox "$dir/lead.wav" "$dir"/slot*.wav "$dir/soak.wav"
rm -f "$dir"/slot*.wav
audio=$(sox --i -D "$dir/soak.wav")
echo "listen-soak: recording of $audio s ready"

mkdir -p "$dir/pa"
XDG_RUNTIME_DIR=$dir/pa HOME=$dir/pa pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --disable-shm=yes --log-target=stderr \
  -L "module-null-sink sink_name=loop rate=$rate" \
  -L "module-native-protocol-unix socket=$dir/pa/pa.sock auth-anonymous=1" \
  >"$dir/pa.log" 2>&1 &
daemon=$!
export PULSE_SERVER=unix:$dir/pa/pa.sock
for _ in $(seq 100); do [ -S "$dir/pa/pa.sock" ] && break; sleep 0.1; done

latency=()
[ -n "${LATENCY:-}" ] && latency=(--latency "$LATENCY")
"$ondel" listen --json --no-meter "${latency[@]}" >"$dir/heard" 2>"$dir/listen.err" &
listener=$!
for _ in $(seq 100); do grep -q 'Ctrl-C ends' "$dir/listen.err" && break; sleep 0.1; done
head -1 "$dir/listen.err"

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$listener/status"; }
cpu() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$listener/stat"; }
"$ondel" play --no-progress "$dir/soak.wav" 2>"$dir/play.err" &
player=$!
echo "  minute  resident KB  listen CPU s  tokens heard"
tick=0
while kill -0 "$player" 2>/dev/null; do
  if [ $((tick % 60)) -eq 5 ]; then
    printf '  %6d  %11s  %12s  %12s\n' $((tick / 60)) "$(rss)" "$(cpu)" "$(wc -l <"$dir/heard")"
  fi
  sleep 1
  tick=$((tick + 1))
done
wait "$player" || { cat "$dir/play.err" >&2; echo "listen-soak: play FAILED" >&2; exit 1; }
sleep 2
listen_cpu=$(cpu)
listen_rss=$(rss)
kill -INT "$listener"
wait "$listener" || { cat "$dir/listen.err" >&2; echo "listen-soak: listen FAILED" >&2; exit 1; }
listener=
tail -1 "$dir/play.err"
tail -1 "$dir/listen.err"

TIMEFORMAT='%U %S'
decode_cpu=$( { time "$ondel" decode --json --no-progress "$dir/soak.wav" >"$dir/decoded" 2>/dev/null; } 2>&1 |
  awk '{ printf "%.2f", $1 + $2 }')

tokens_of() { sed -n 's/.*"token":"\([0-9a-f]*\)".*"crc":"ok".*/\1/p' "$1" | sort; }
tokens_of "$dir/heard" >"$dir/heard.ok"
tokens_of "$dir/decoded" >"$dir/decoded.ok"
sort "$dir/sent" >"$dir/sent.sorted"
lost_live=$(comm -23 "$dir/sent.sorted" "$dir/heard.ok" | wc -l)
false_live=$(( $(wc -l <"$dir/heard") - $(comm -12 "$dir/sent.sorted" "$dir/heard.ok" | wc -l) ))
lost_file=$(comm -23 "$dir/sent.sorted" "$dir/decoded.ok" | wc -l)
heard_seconds=$(sed -n 's/.* in \([0-9.]*\) s of audio.*/\1/p' "$dir/listen.err" | tail -1)
decoding=$(sed -n 's/.*decoding \([0-9.]*\) ms CPU.*/\1/p' "$dir/listen.err" | tail -1)
echo "listen-soak: $tokens tokens sent; live: $lost_live lost, $false_live false or failed;" \
  "from the file: $lost_file lost"
echo "listen-soak: listen resident at the end $listen_rss KB (see the minutes above)"
awk -v l="$listen_cpu" -v a="$heard_seconds" -v d="$decode_cpu" -v f="$audio" -v dec="$decoding" 'BEGIN {
  printf "listen-soak: CPU per audio second: listen %.2f ms (its decoder %.2f ms), decode of the file %.2f ms; decoder live / file %.2f\n",
    1e3 * l / a, dec, 1e3 * d / f, dec / (1e3 * d / f)
}'
[ "$lost_live" -eq 0 ] && [ "$false_live" -eq 0 ]
