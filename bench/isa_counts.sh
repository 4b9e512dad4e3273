#!/usr/bin/env bash
# Instructions per audio second of the modem's receivers and encoders, and of
# two peer modems on their own bursts, on the instruction sets users run:
# arm64 (NEON, a Cortex-A76 as in most phones), armv7 (a Cortex-A15 with
# NEON) and x86_64 (Haswell: AVX2). Every program runs under qemu-user with a
# counting plugin (bench/isa/insn_count.c), so the figures are exact and
# repeatable whatever else the machine is doing, unlike times on shared
# machines. Each figure is a marginal cost: the count of a run on S seconds
# minus that of a run on S/2 seconds, per audio second, so start-up drops
# out (start-up is its own row).
#
# What is counted (all whole processes, as a user runs them):
#   DSSS / DTMF / brisktone      `ondel decode` on noise with tokens at
#                                +10 dB SNR (ondel channel; DSSS and
#                                brisktone at 48 kHz, DTMF at 44.1 and 48)
#   brisktone on noise           `ondel decode --brisktone` on white noise
#                                (sigma 0.02 of full scale): the gate alone
#   brisktone detector alone     bench/brisktone_file_bench on that noise
#                                (only where the build has the benchmarks)
#   DSSS / DTMF encoder          `ondel encode`: M instructions per token
#                                (marginal over repeats), and a whole run
#                                of one token less start-up (construction)
#   minimodem                    Debian's minimodem, 300 baud, on its own
#                                bursts at 48 kHz, noise 10 dB down
#   ggwave                       its ggwave-from-file (normal protocol, built
#                                -O3 from GGWAVE_SOURCE) on its own bursts
#   start-up                     `ondel --help`, M instructions
#
# Usage: bench/isa_counts.sh [--seconds S] [--arch LIST]
#   --seconds  length of the long runs (default 20; the short ones are S/2)
#   --arch     comma-separated subset of x86_64,arm64,armhf (default all)
# Settings (environment):
#   BUILD, BUILD_ARM64, BUILD_ARMHF  the native, arm64 and armhf build folders
#       (default build, build-arm64, build-armhf: make build and
#       make cross-test ARCH=...); an architecture without one is left out
#   GGWAVE_SOURCE  ggwave's source tarball (optional; without it no ggwave row)
#   ISA_CACHE      folder for the plugin, the peers and the streams
#       (default $BUILD/isa-cache)
# As root, missing Debian packages (the target architectures' libraries
# minimodem needs) are installed; otherwise they are named and the row is
# left out.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
seconds=20
archs=x86_64,arm64,armhf
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --arch) archs=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 0 ;;
    *) echo "isa_counts: unknown argument $1" >&2; exit 2 ;;
  esac
done
build=$(realpath -m "${BUILD:-build}")
declare -A builds=([x86_64]=$(realpath -m "${BUILD:-build}")
  [arm64]=$(realpath -m "${BUILD_ARM64:-build-arm64}")
  [armhf]=$(realpath -m "${BUILD_ARMHF:-build-armhf}"))
declare -A qemu=([x86_64]="qemu-x86_64 -cpu Haswell" [arm64]="qemu-aarch64 -cpu cortex-a76"
  [armhf]="qemu-arm -cpu cortex-a15")
declare -A gxx=([x86_64]=g++ [arm64]=aarch64-linux-gnu-g++ [armhf]=arm-linux-gnueabihf-g++)
declare -A debarch=([x86_64]=amd64 [arm64]=arm64 [armhf]=armhf)
cache=$(realpath -m "${ISA_CACHE:-$build/isa-cache}")
ondel_native=$build/tools/ondel/ondel
say() { echo "isa_counts: $*" >&2; }
die() { say "$*"; exit 1; }
[ -x "$ondel_native" ] || die "no $ondel_native: run make build first"
for tool in sox soxi minimodem gcc; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done
mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$SECONDS

# --- the counting plugin, against the installed qemu's own plugin header
say "building the counting plugin"
qemu_src=$(scripts/fetch-debian-source.sh qemu qemu-user "$cache/deb-src" include/qemu/qemu-plugin.h 2>"$cache/fetch-qemu.log") ||
  die "cannot fetch qemu's plugin header (see $cache/fetch-qemu.log)"
plugin=$cache/insn_count.so
gcc -O2 -shared -fPIC -I "$qemu_src/include/qemu" bench/isa/insn_count.c -o "$plugin"

# count ARCH PROGRAM ARGS...: instructions of one run (its output dropped).
count() {
  local arch=$1; shift
  ${qemu[$arch]} -plugin "$plugin,out=$work/n" "$@" >/dev/null 2>"$work/err" </dev/null ||
    { say "failed under ${qemu[$arch]}: $* ($(tail -n 2 "$work/err" | tr '\n' ' '))"; echo -1; return; }
  awk '{ print $2 }' "$work/n"
}
# per_second ARCH SECONDS ARGS_WITH_@LEN@...: marginal M instructions per
# audio second; @LEN@ in the arguments becomes "long" or "short".
per_second() {
  local arch=$1 s=$2; shift 2
  local long short
  long=$(count "$arch" "${@//@LEN@/long}")
  short=$(count "$arch" "${@//@LEN@/short}")
  awk -v l="$long" -v s="$short" -v t="$s" \
    'BEGIN { if (l < 0 || s < 0) print "-"; else printf "%.2f\n", (l - s) / (t / 2) / 1e6 }'
}

# --- streams (made natively, every random choice seeded)
say "making the streams ($seconds s and $((seconds / 2)) s)"
ondel() { "$ondel_native" "$@"; }
sox() { command sox -V1 -R "$@"; }
streams=$cache/streams-$seconds
mkdir -p "$streams"
# One token every 5 s; + 10 dB over white noise through the channel.
make_tokens() {
  local name=$1 len=$2 secs=$3; shift 3
  local n=$((secs / 5))
  ondel encode "$@" --silence 1 --repeat "$n" --gap 4.3 --text "${TEXT:-ondel!}" "$work/t.wav" 2>/dev/null
  sox "$work/t.wav" "$work/p.wav" pad 0 "$secs" trim 0 "$secs"
  ondel channel --seed 1 --snr 10 "$work/p.wav" "$streams/$name-$len.wav" 2>/dev/null
}
noise_db=$(awk 'BEGIN { print 20 * log(0.02) / log(10) + 4.77 }')
for len in long short; do
  secs=$seconds
  [ "$len" = short ] && secs=$((seconds / 2))
  [ -f "$streams/ready-$len" ] && continue
  make_tokens dsss48 "$len" "$secs" -r 48000
  TEXT=abc make_tokens dtmf44 "$len" "$secs" -m dtmf -r 44100
  TEXT=abc make_tokens dtmf48 "$len" "$secs" -m dtmf -r 48000
  make_tokens brisk48 "$len" "$secs" --brisktone
  sox -n -r 48000 -b 16 -c 1 "$streams/noise48-$len.wav" synth "$secs" whitenoise gain "$noise_db"
  sox "$streams/noise48-$len.wav" -t raw -e signed -b 16 -L "$streams/noise48-$len.raw"
  # minimodem's own 300 baud burst, 0.3 s before and 0.5 s after, repeated,
  # with noise 10 dB below the burst.
  printf 'ONDEL-01' | minimodem --tx 300 -q -R 48000 -f "$work/mm.wav"
  sox "$work/mm.wav" "$work/mm1.wav" vol 0.5 pad 0.3 0.5
  one=$(soxi -D "$work/mm1.wav")
  reps=$(awk -v d="$one" -v s="$secs" 'BEGIN { r = int(s / d); if (r * d < s) r++; print r - 1 }')
  sox "$work/mm1.wav" "$work/mmc.wav" repeat "$reps" trim 0 "$secs"
  db=$(sox "$work/mm.wav" -n vol 0.5 stats 2>&1 | awk '/RMS lev dB/ { print $4 - 10 + 4.77 }')
  sox -n -r 48000 -b 16 -c 1 "$work/mmn.wav" synth "$secs" whitenoise gain "$db"
  sox -m "$work/mmc.wav" "$work/mmn.wav" -b 16 "$streams/minimodem48-$len.wav"
  touch "$streams/ready-$len"
done

# --- peers for each architecture
declare -A minimodem_bin ggwave_bin
for arch in ${archs//,/ }; do
  if [ "$arch" = x86_64 ]; then
    minimodem_bin[$arch]=$(command -v minimodem)
  else
    dir=$cache/minimodem-$arch
    if [ ! -x "$dir/usr/bin/minimodem" ]; then
      mkdir -p "$dir"
      (cd "$dir" && apt-get download -q "minimodem:${debarch[$arch]}" >/dev/null 2>&1 &&
        dpkg-deb -x minimodem_*.deb .) || say "cannot download minimodem:${debarch[$arch]}"
    fi
    libs=("libfftw3-single3:${debarch[$arch]}" "libpulse0:${debarch[$arch]}"
      "libasound2:${debarch[$arch]}" "libsndfile1:${debarch[$arch]}")
    if ! ensure_packages isa_counts "${libs[@]}" >&2; then
      say "minimodem on $arch needs ${libs[*]}"
    elif [ -x "$dir/usr/bin/minimodem" ]; then
      minimodem_bin[$arch]=$dir/usr/bin/minimodem
    fi
  fi
  if [ -n "${GGWAVE_SOURCE:-}" ]; then
    dir=$cache/ggwave-$arch
    if [ ! -x "$dir/ggwave-from-file" ]; then
      mkdir -p "$dir"
      tar -xzf "$GGWAVE_SOURCE" -C "$dir" --strip-components=1
      for tool in ggwave-from-file ggwave-to-file; do
        (cd "$dir" && "${gxx[$arch]}" -O3 -std=c++17 -Iinclude -Iexamples src/ggwave.cpp \
          examples/ggwave-common.cpp "examples/$tool/main.cpp" -o "$tool") ||
          say "cannot build ggwave for $arch"
      done
    fi
    [ -x "$dir/ggwave-from-file" ] && ggwave_bin[$arch]=$dir/ggwave-from-file
  fi
done
if [ -n "${ggwave_bin[x86_64]:-}" ] || [ -n "${GGWAVE_SOURCE:-}" ]; then
  to_file=$cache/ggwave-x86_64/ggwave-to-file
  [ -x "$to_file" ] || { mkdir -p "$cache/ggwave-x86_64" &&
    tar -xzf "$GGWAVE_SOURCE" -C "$cache/ggwave-x86_64" --strip-components=1 &&
    (cd "$cache/ggwave-x86_64" && g++ -O3 -std=c++17 -Iinclude -Iexamples src/ggwave.cpp \
      examples/ggwave-common.cpp examples/ggwave-to-file/main.cpp -o ggwave-to-file); }
  for len in long short; do
    secs=$seconds
    [ "$len" = short ] && secs=$((seconds / 2))
    [ -f "$streams/ggwave48-$len.wav" ] && continue
    echo 'ONDEL-01' | "$to_file" -f"$work/gg.wav" -s48000 -p0 >/dev/null 2>&1
    sox "$work/gg.wav" "$work/gg1.wav" pad 0.5 1
    one=$(soxi -D "$work/gg1.wav")
    reps=$(awk -v d="$one" -v s="$secs" 'BEGIN { r = int(s / d); if (r * d < s) r++; print r - 1 }')
    sox "$work/gg1.wav" "$work/ggc.wav" repeat "$reps" trim 0 "$secs"
    db=$(sox "$work/gg.wav" -n stats 2>&1 | awk '/RMS lev dB/ { print $4 - 10 + 4.77 }')
    sox -n -r 48000 -b 16 -c 1 "$work/ggn.wav" synth "$secs" whitenoise gain "$db"
    sox -m "$work/ggc.wav" "$work/ggn.wav" -b 16 "$streams/ggwave48-$len.wav"
  done
fi

# --- the counts
rows=("DSSS, ondel decode, 48 kHz" "DTMF, ondel decode, 44.1 kHz" "DTMF, ondel decode, 48 kHz"
  "brisktone gated, tokens, 48 kHz" "brisktone gated, noise, 48 kHz"
  "brisktone detector alone, noise" "minimodem 300 baud, 48 kHz" "ggwave normal, 48 kHz"
  "DSSS encoder, 48 kHz: M per token" "DSSS encoder: one token, less start-up"
  "DTMF encoder, 44.1 kHz: M per token" "start-up (ondel --help), M")
declare -A cell
columns=()
for arch in ${archs//,/ }; do
  b=${builds[$arch]}
  o=$b/tools/ondel/ondel
  if [ ! -x "$o" ]; then
    say "no $o: $arch left out"
    continue
  fi
  columns+=("$arch")
  say "[$((SECONDS - start))s] counting on $arch (${qemu[$arch]})"
  s=$streams
  cell["$arch|${rows[0]}"]=$(per_second "$arch" "$seconds" "$o" decode --no-progress "$s/dsss48-@LEN@.wav")
  cell["$arch|${rows[1]}"]=$(per_second "$arch" "$seconds" "$o" decode --no-progress -m dtmf "$s/dtmf44-@LEN@.wav")
  cell["$arch|${rows[2]}"]=$(per_second "$arch" "$seconds" "$o" decode --no-progress -m dtmf "$s/dtmf48-@LEN@.wav")
  cell["$arch|${rows[3]}"]=$(per_second "$arch" "$seconds" "$o" decode --no-progress --brisktone "$s/brisk48-@LEN@.wav")
  cell["$arch|${rows[4]}"]=$(per_second "$arch" "$seconds" "$o" decode --no-progress --brisktone "$s/noise48-@LEN@.wav")
  if [ -x "$b/bench/brisktone_file_bench" ]; then
    cell["$arch|${rows[5]}"]=$(per_second "$arch" "$seconds" "$b/bench/brisktone_file_bench" "$s/noise48-@LEN@.raw" 48000 1 nohash)
  fi
  if [ -n "${minimodem_bin[$arch]:-}" ]; then
    cell["$arch|${rows[6]}"]=$(per_second "$arch" "$seconds" "${minimodem_bin[$arch]}" --rx 300 -q -f "$s/minimodem48-@LEN@.wav")
  fi
  if [ -n "${ggwave_bin[$arch]:-}" ]; then
    cell["$arch|${rows[7]}"]=$(per_second "$arch" "$seconds" "${ggwave_bin[$arch]}" "$s/ggwave48-@LEN@.wav")
  fi
  help=$(count "$arch" "$o" --help)
  one=$(count "$arch" "$o" encode -r 48000 --text ondel! "$work/e.wav")
  four=$(count "$arch" "$o" encode -r 48000 --repeat 4 --text ondel! "$work/e.wav")
  eight=$(count "$arch" "$o" encode -r 48000 --repeat 8 --text ondel! "$work/e.wav")
  dfour=$(count "$arch" "$o" encode -m dtmf -r 44100 --repeat 4 --text abc "$work/e.wav")
  deight=$(count "$arch" "$o" encode -m dtmf -r 44100 --repeat 8 --text abc "$work/e.wav")
  cell["$arch|${rows[8]}"]=$(awk -v a="$eight" -v b="$four" 'BEGIN { printf "%.2f\n", (a - b) / 4 / 1e6 }')
  cell["$arch|${rows[9]}"]=$(awk -v a="$one" -v b="$help" 'BEGIN { printf "%.2f\n", (a - b) / 1e6 }')
  cell["$arch|${rows[10]}"]=$(awk -v a="$deight" -v b="$dfour" 'BEGIN { printf "%.2f\n", (a - b) / 4 / 1e6 }')
  cell["$arch|${rows[11]}"]=$(awk -v a="$help" 'BEGIN { printf "%.2f\n", a / 1e6 }')
done
[ ${#columns[@]} -gt 0 ] || die "no build to count"

echo
echo "Millions of instructions per audio second (qemu-user, counting plugin; ${seconds} s minus $((seconds / 2)) s runs)"
printf '| %s |' "program"; for c in "${columns[@]}"; do printf ' %s |' "$c"; done; echo
printf '|---|'; for c in "${columns[@]}"; do printf -- '---|'; done; echo
for r in "${rows[@]}"; do
  printf '| %s |' "$r"
  for c in "${columns[@]}"; do printf ' %s |' "${cell["$c|$r"]:--}"; done
  echo
done
# Ratios that the speed goals name: the peer's instructions over ours.
echo
for c in "${columns[@]}"; do
  mm=${cell["$c|${rows[6]}"]:--}
  [ "$mm" = - ] && continue
  awk -v c="$c" -v mm="$mm" -v d="${cell["$c|${rows[0]}"]}" -v t="${cell["$c|${rows[2]}"]}" \
    -v b="${cell["$c|${rows[4]}"]}" 'BEGIN {
      printf "%s: minimodem / DSSS %.2fx, minimodem / DTMF 48 kHz %.2fx, minimodem / brisktone on noise %.2fx\n",
        c, mm / d, mm / t, mm / b }'
done
say "done in $((SECONDS - start)) s"
