#!/bin/sh
# DTMF tokens found / sent through a channel this project did not write:
# sox's reverb (Freeverb-style, wet part only, mixed with the dry token at a
# direct-to-reverberant ratio), white noise from sox's synth, and recorded
# speech mixed in, each at a level relative to the token's power. The
# default receiver beside the one with its options; `ondel decode` decides.
#
# Usage: bench/dtmf_sox_channel.sh [build [trials [speech.wav]]]
#   build: the build folder (default build); trials: per point (default 20);
#   speech.wav: the speech (default: espeak-ng reading a sentence; Debian
#   packages sox and espeak-ng).
# Prints one line per point: decoded with a good CRC / sent, per receiver.
# Noise is repeatable (sox -R), so two builds meet the same samples.
set -eu
build=${1:-build}
trials=${2:-20}
speech=${3:-}
ondel=$build/tools/ondel/ondel
command -v sox >/dev/null || { echo "needs sox (Debian package sox)" >&2; exit 2; }
[ -x "$ondel" ] || { echo "no $ondel; build first" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ -z "$speech" ]; then
  speech=$tmp/speech.wav
  espeak-ng -s 160 -w "$speech" "Good morning. The train to the airport leaves from platform four in ten minutes. Please keep your luggage with you at all times." 2>/dev/null
fi
sox "$speech" -r 44100 -c 1 -b 32 -e float "$tmp/speech44.wav"

# RMS amplitude of a file.
rms() { sox "$1" -n stat 2>&1 | awk '/RMS     amplitude/ {print $3}'; }

# point NAME KIND ARGS: KIND noise SNR | room REVERBERANCE DRR | speech DB
point() {
  name=$1; kind=$2; a=$3; b=${4:-}
  found_default=0; found_options=0; i=0
  while [ "$i" -lt "$trials" ]; do
    i=$((i + 1))
    seed=$((i * 7919 + 13))
    message=$(printf '%06x' $((seed * 2654435761 % 16777216)))
    "$ondel" encode -m dtmf --hex "$message" --silence 0 "$tmp/token.wav" 2>/dev/null
    # 20 dB of headroom, so that nothing clips on the way.
    sox "$tmp/token.wav" -b 32 -e float "$tmp/quiet.wav" vol 0.1
    token_rms=$(rms "$tmp/quiet.wav")
    sox "$tmp/quiet.wav" "$tmp/padded.wav" pad 0.5 0.5
    case $kind in
      noise)
        gain=$(awk -v r="$token_rms" -v s="$a" 'BEGIN {print r * 10 ^ (-s / 20) / 0.577}')
        sox -R "$tmp/padded.wav" -p synth whitenoise vol "$gain" | \
          sox -m "$tmp/padded.wav" - -b 32 -e float "$tmp/heard.wav" 2>/dev/null
        ;;
      room)
        # The wet part alone, scaled so that dry / wet energy is the DRR.
        sox "$tmp/padded.wav" -b 32 -e float "$tmp/wet.wav" reverb -w "$a" 50 100 0 5 pad 0 1
        dry=$(rms "$tmp/padded.wav"); wet=$(rms "$tmp/wet.wav")
        scale=$(awk -v d="$dry" -v w="$wet" -v r="$b" 'BEGIN {print (d / w) * 10 ^ (-r / 20)}')
        sox "$tmp/padded.wav" "$tmp/dry.wav" pad 0 1
        sox -m -v 1 "$tmp/dry.wav" -v "$scale" "$tmp/wet.wav" -b 32 -e float "$tmp/room.wav"
        # Noise 20 dB below the token.
        gain=$(awk -v r="$token_rms" 'BEGIN {print r * 0.1 / 0.577}')
        sox -R "$tmp/room.wav" -p synth whitenoise vol "$gain" | \
          sox -m "$tmp/room.wav" - -b 32 -e float "$tmp/heard.wav" 2>/dev/null
        ;;
      speech)
        speech_rms=$(rms "$tmp/speech44.wav")
        scale=$(awk -v t="$token_rms" -v s="$speech_rms" -v d="$a" 'BEGIN {print t / s * 10 ^ (d / 20)}')
        # A different stretch of the speech for each trial.
        sox "$tmp/speech44.wav" "$tmp/talk.wav" trim $((i % 5)) 2 repeat 1 vol "$scale"
        sox -m "$tmp/padded.wav" "$tmp/talk.wav" -b 32 -e float "$tmp/mixed.wav"
        gain=$(awk -v r="$token_rms" 'BEGIN {print r * 0.03 / 0.577}')
        sox -R "$tmp/mixed.wav" -p synth whitenoise vol "$gain" | \
          sox -m "$tmp/mixed.wav" - -b 32 -e float "$tmp/heard.wav" 2>/dev/null
        ;;
    esac
    if "$ondel" decode -m dtmf "$tmp/heard.wav" 2>/dev/null | grep -q "token $message .*crc ok"; then
      found_default=$((found_default + 1))
    fi
    if "$ondel" decode -m dtmf --receiver-options dtmf-common-tone-level "$tmp/heard.wav" \
         2>/dev/null | grep -q "token $message .*crc ok"; then
      found_options=$((found_options + 1))
    fi
  done
  printf '%-32s default %3d/%-3d  options %3d/%-3d\n' "$name" "$found_default" "$trials" \
    "$found_options" "$trials"
}

echo "DTMF through sox: found with a good CRC / sent, $trials tokens a point"
point "white noise SNR -5 dB" noise -5
point "white noise SNR -8 dB" noise -8
point "reverb 20 %, DRR 0 dB" room 20 0
point "reverb 50 %, DRR 5 dB" room 50 5
point "reverb 50 %, DRR 0 dB" room 50 0
point "reverb 50 %, DRR -5 dB" room 50 -5
point "reverb 100 %, DRR 0 dB" room 100 0
point "speech as loud as the token" speech 0
point "speech 10 dB louder" speech 10
