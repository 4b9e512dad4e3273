# Helpers of the ratio scripts (sourced, not run): the peers' streams, the
# ggwave peer built from its source, and whole-process CPU times.
#
# Settings: GGWAVE_SOURCE, ggwave's source tarball (optional: without it
# there is no ggwave peer); PEER_CACHE, where its build is kept (default
# BUILD_DIR/peer-cache, given to peer_ggwave).

# Repeatable noise and dither: the same streams in every run.
sox() { command sox -V1 -R "$@"; }

# peer_capture BURST.wav OUT.wav SECONDS: the burst at half scale with 0.3 s
# of silence before and 0.5 s after, repeated to SECONDS, in white noise
# 10 dB below the burst's power, 16-bit mono at the burst's rate. Prints
# the number of whole bursts in it.
peer_capture() {
  local burst=$1 out=$2 seconds=$3 one repeats burst_db noise_db rate
  rate=$(soxi -r "$burst")
  sox "$burst" "$out.one.wav" vol 0.5 pad 0.3 0.5
  one=$(soxi -D "$out.one.wav")
  repeats=$(awk -v d="$one" -v s="$seconds" 'BEGIN { r = int(s / d); if (r * d < s) r++; print r - 1 }')
  sox "$out.one.wav" "$out.clean.wav" repeat "$repeats" trim 0 "$seconds"
  burst_db=$(sox "$burst" -n vol 0.5 stats 2>&1 | awk '/RMS lev dB/ { print $4 }')
  # Full-scale white noise from sox has an RMS level of -4.77 dB.
  noise_db=$(awk -v b="$burst_db" 'BEGIN { print b - 10 + 4.77 }')
  sox -n -r "$rate" -b 16 -c 1 "$out.noise.wav" synth "$seconds" whitenoise gain "$noise_db"
  sox -m -v 1 "$out.clean.wav" -v 1 "$out.noise.wav" -b 16 "$out"
  rm -f "$out.one.wav" "$out.clean.wav" "$out.noise.wav"
  awk -v d="$one" -v s="$seconds" 'BEGIN { print int((s + 0.5) / d + 1e-9) }'
}

# peer_ggwave BUILD_DIR: prints the folder holding ggwave-to-file and
# ggwave-from-file built -O3 from GGWAVE_SOURCE (built once, then kept);
# prints nothing without GGWAVE_SOURCE, or when the build fails (said on
# standard error).
peer_ggwave() {
  [ -n "${GGWAVE_SOURCE:-}" ] || return 0
  local dir
  dir=$(realpath -m "${PEER_CACHE:-$1/peer-cache}")/ggwave
  if [ ! -x "$dir/ggwave-from-file" ] || [ ! -x "$dir/ggwave-to-file" ]; then
    mkdir -p "$dir"
    tar -xzf "$GGWAVE_SOURCE" -C "$dir" --strip-components=1 || {
      echo "cannot unpack $GGWAVE_SOURCE" >&2; return 0; }
    local tool
    for tool in ggwave-from-file ggwave-to-file; do
      (cd "$dir" && g++ -O3 -std=c++17 -Iinclude -Iexamples src/ggwave.cpp \
        examples/ggwave-common.cpp "examples/$tool/main.cpp" -o "$tool") || {
        echo "cannot build ggwave's $tool" >&2; return 0; }
    done
  fi
  echo "$dir"
}

# peer_ggwave_burst DIR RATE OUT.wav TEXT: one burst of ggwave's normal
# protocol (id 0) at RATE.
peer_ggwave_burst() {
  echo "$4" | "$1/ggwave-to-file" -f"$3" -s"$2" -p0 >/dev/null 2>&1
}

# cpu_seconds RUNS CMD...: user + system CPU seconds of RUNS runs of CMD,
# whole processes with their start-up, output dropped.
cpu_seconds() {
  local runs=$1 t i
  shift
  t=$( { TIMEFORMAT='%3U %3S'; time (for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1; done); } 2>&1 | tail -n 1)
  awk -v t="$t" 'BEGIN { split(t, a, " "); c = a[1] + a[2]; if (c <= 0) c = 0.001; printf "%.3f\n", c }'
}

# median VALUES...
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
