#!/usr/bin/env bash
# Side-by-side comparison of this modem with the acoustic modems a user can
# install from the package registries this project uses: minimodem (Debian),
# liquid-dsp's DSSS and flexible frames (Debian libliquid-dev, through
# liquid_peer.c) and ggwave (npm, in ggwave/). Every peer sends the same
# random 6-byte payloads; each burst gets 0.5 s of silence on both sides and
# goes through `ondel channel` with white noise at each SNR (the same seeds
# for every peer), then through the peer's own receiver. Prints one table:
# decode rate per SNR, air time per token, payload bits per second, and
# decode speed (seconds of a 30 s recording per second of decoding, program
# start included).
#
#   bench/peers/compare.sh [build-dir] [trials per point] [SNRs...]
# Defaults: build, 10 trials, SNR -15 -10 -5 0 5 10 dB. About 1.5 minutes on
# one core with the defaults. bench/peers/setup.sh installs the peers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
trials=${2:-10}
shift $(( $# > 2 ? 2 : $# ))
snrs=("$@")
[ ${#snrs[@]} -gt 0 ] || snrs=(-15 -10 -5 0 5 10)
ondel="$build/tools/ondel/ondel"
[ -x "$ondel" ] || { echo "missing $ondel: build first (make build)"; exit 1; }
command -v minimodem >/dev/null || { echo "minimodem missing: run bench/peers/setup.sh"; exit 1; }
command -v node >/dev/null || { echo "node missing: run bench/peers/setup.sh"; exit 1; }
[ -d "$here/ggwave/node_modules/ggwave" ] || { echo "ggwave missing: run bench/peers/setup.sh"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ondel_peers.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "building liquid_peer" >&2
cc -O2 -Wall -Wno-deprecated-declarations -o "$work/liquid_peer" "$here/liquid_peer.c" \
  -lliquid -lsndfile -lm
ggwave=(node "$here/ggwave/ggwave_peer.js")

peers=(ondel-dsss ondel-dtmf minimodem-1200 minimodem-300 liquid-dsss liquid-flex
       ggwave-audible-fast ggwave-ultrasound-fast)

# encode PEER TEXT FILE
encode() {
  local hex
  hex=$(printf '%s' "$2" | od -An -tx1 | tr -d ' \n')
  case $1 in
    ondel-dsss) "$ondel" encode --hex "$hex" --silence 0 --format float "$3" 2>/dev/null ;;
    ondel-dtmf) "$ondel" encode -m dtmf --token-bytes 8 --hex "$hex" --silence 0 --format float "$3" 2>/dev/null ;;
    minimodem-*) printf '%s' "$2" | minimodem --tx "${1#minimodem-}" -R 48000 -f "$3" ;;
    liquid-*) "$work/liquid_peer" encode "${1#liquid-}" "$hex" "$3" ;;
    ggwave-*) "${ggwave[@]}" encode "${1#ggwave-}" "$2" "$3" >/dev/null ;;
  esac
}

# decode PEER FILE: what the receiver found, one item per line
decode() {
  case $1 in
    ondel-dsss) "$ondel" decode --json "$2" 2>/dev/null ;;
    ondel-dtmf) "$ondel" decode -m dtmf --token-bytes 8 --json "$2" 2>/dev/null ;;
    minimodem-*) minimodem --rx "${1#minimodem-}" -q -f "$2" 2>/dev/null | od -An -tx1 | tr -d ' \n'; echo ;;
    liquid-*) "$work/liquid_peer" decode "${1#liquid-}" "$2" ;;
    ggwave-*) "${ggwave[@]}" decode "${1#ggwave-}" "$2" | tr -d '\000' ;;
  esac
}

# found PEER TEXT OUTPUT: whether the payload came back intact
found() {
  local hex
  hex=$(printf '%s' "$2" | od -An -tx1 | tr -d ' \n')
  case $1 in
    ondel-*) grep -q "\"token\":\"$hex\".*\"crc\":\"ok\"" <<<"$3" ;;
    minimodem-*) grep -q "$hex" <<<"$3" ;;
    liquid-*) grep -qx "$hex" <<<"$3" ;;
    ggwave-*) grep -qxF "$2" <<<"$3" ;;
  esac
}

payload() {  # 6 letters and digits from seed $1, by a fixed generator
  local state=$1 s="" i
  local chars=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789
  for i in 1 2 3 4 5 6; do
    state=$(( (state * 1103515245 + 12345) % 2147483648 ))
    s+=${chars:$(( (state >> 16) % ${#chars} )):1}
  done
  printf '%s' "$s"
}

declare -A ok airtime speed
total=$(( ${#peers[@]} * ${#snrs[@]} * trials ))
done_count=0
start=$SECONDS
for peer in "${peers[@]}"; do
  for snr in "${snrs[@]}"; do
    ok[$peer,$snr]=0
    for ((t = 0; t < trials; t++)); do
      seed=$((1000 + t))
      text=$(payload "$seed")
      encode "$peer" "$text" "$work/sent.wav"
      line=$("$ondel" channel --seed "$seed" --snr "$snr" --pad 0.5 --pad-after 0.5 \
               --format float "$work/sent.wav" "$work/heard.wav" 2>&1 | tail -1)
      # "ondel channel: <seconds> s -> ...": the burst plus 1 s of silence.
      airtime[$peer]=$(awk '{printf "%.3f", $3 - 1.0}' <<<"$line")
      out=$(decode "$peer" "$work/heard.wav" || true)
      if found "$peer" "$text" "$out"; then ok[$peer,$snr]=$((ok[$peer,$snr] + 1)); fi
      done_count=$((done_count + 1))
      [ -t 2 ] && printf '\r%d/%d trials, %d s' "$done_count" "$total" $((SECONDS - start)) >&2
    done
  done
  [ -t 2 ] || echo "$peer: done, $done_count/$total trials, $((SECONDS - start)) s" >&2
  # Decode speed on 30 s: the burst, then silence, at 10 dB SNR.
  encode "$peer" "speedy" "$work/sent.wav"
  rest=$(awk -v a="${airtime[$peer]}" 'BEGIN {r = 29.5 - a; print (r > 0 ? r : 0)}')
  "$ondel" channel --seed 1 --snr 10 --pad 0.5 --pad-after "$rest" --format float \
    "$work/sent.wav" "$work/long.wav" 2>/dev/null
  t0=$(date +%s.%N)
  decode "$peer" "$work/long.wav" >/dev/null || true
  t1=$(date +%s.%N)
  speed[$peer]=$(awk -v a="$t0" -v b="$t1" -v r="$rest" -v air="${airtime[$peer]}" \
    'BEGIN {printf "%.0f", (0.5 + air + r) / (b - a)}')
done
[ -t 2 ] && echo >&2

header="| peer | air time per token, s | payload bits/s |"
rule="|---|---|---|"
for snr in "${snrs[@]}"; do header+=" $snr dB |"; rule+="---|"; done
header+=" decode speed, x real time |"
rule+="---|"
echo "Decode rate of $trials random 6-byte payloads per point, white noise at each SNR (dB, over the burst)"
echo
echo "$header"
echo "$rule"
for peer in "${peers[@]}"; do
  row="| $peer | ${airtime[$peer]} | $(awk -v a="${airtime[$peer]}" 'BEGIN {printf "%.1f", 48 / a}') |"
  for snr in "${snrs[@]}"; do
    row+=" $(( 100 * ok[$peer,$snr] / trials )) % |"
  done
  row+=" ${speed[$peer]} |"
  echo "$row"
done
echo
echo "($((SECONDS - start)) s)"
