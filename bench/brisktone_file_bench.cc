// Speed of the brisktone detector on a recorded stream, for comparison with
// other receivers timed on the same file (bench/brisktone_minimodem_ratio.sh).
//
// Usage: brisktone_file_bench [FILE RATE [PASSES [nohash]]]
//   FILE    raw signed 16-bit little-endian mono samples (without FILE and
//           RATE: 60 s of 48000 Hz noise made here, as make bench runs it)
//   RATE    their sample rate in Hz
//   PASSES  times the file is streamed through one detector (default 20)
//   nohash  leave out the hash pass (for counting instructions)
//
// Prints one line "audio_seconds cpu_seconds realtime_factor detections
// blocks score_hash": the speed counts the timed passes only, in blocks of
// 4096 samples. score_hash is taken in an untimed first pass whose calls
// are too short to complete two blocks, so it covers every block's decision
// and score bits: a change in any of them changes the hash.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "audiomodem/brisktone_detector.h"
#include "hwy/highway.h"
#include "hwy/targets.h"

namespace audio_ondelnet {
namespace {

constexpr int kBlock = 4096;

bool ReadSamples(const char* path, std::vector<int16_t>* samples) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "brisktone_file_bench: cannot open %s: %s\n", path,
                 std::strerror(errno));
    return false;
  }
  int16_t buffer[kBlock];
  size_t n;
  while ((n = std::fread(buffer, sizeof(int16_t), kBlock, file)) > 0) {
    samples->insert(samples->end(), buffer, buffer + n);
  }
  std::fclose(file);
  return true;
}

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// FNV-1a over every block's decision, count and score bits.
uint64_t ScoreHash(const std::vector<int16_t>& audio, int32_t rate) {
  auto detector = MakeBrisktoneDetector(rate, 1);
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      hash = (hash ^ ((v >> (8 * i)) & 0xff)) * 1099511628211ull;
    }
  };
  // Calls of 1 .. 1999 samples: fewer than one block's input at any rate
  // the detector accepts, so each call completes at most one block.
  uint32_t step = 1;
  for (size_t pos = 0; pos < audio.size();) {
    step = step * 1103515245u + 12345u;
    const int n = static_cast<int>(
        std::min<size_t>(1 + (step >> 8) % 1999, audio.size() - pos));
    const int64_t before = detector->blocks_completed();
    const bool detected = detector->Detect(audio.data() + pos, n);
    pos += static_cast<size_t>(n);
    if (detector->blocks_completed() == before) continue;
    uint32_t bits;
    const float score = detector->last_block_score();
    std::memcpy(&bits, &score, sizeof(bits));
    mix(static_cast<uint64_t>(detector->blocks_completed()));
    mix(bits | (static_cast<uint64_t>(detected) << 32));
  }
  return hash;
}

// 60 s of 48000 Hz white noise from a fixed generator.
std::vector<int16_t> Noise() {
  std::vector<int16_t> audio(60 * 48000);
  uint32_t state = 1;
  for (int16_t& v : audio) {
    state = state * 1103515245u + 12345u;
    v = static_cast<int16_t>(static_cast<int32_t>((state >> 16) % 12001) - 6000);
  }
  return audio;
}

int Main(int argc, char** argv) {
  if (argc == 2 || (argc > 1 && argv[1][0] == '-')) {
    std::fprintf(stderr,
                 "usage: brisktone_file_bench [FILE RATE [PASSES [nohash]]]\n");
    return 2;
  }
  const bool own_noise = argc < 3;
  const int32_t rate = own_noise ? 48000 : std::atoi(argv[2]);
  const int passes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  std::vector<int16_t> audio;
  if (own_noise) {
    std::fprintf(stderr,
                 "brisktone_file_bench: no file given, streaming 60 s of "
                 "48000 Hz noise %d times\n", passes);
    audio = Noise();
  } else if (!ReadSamples(argv[1], &audio)) {
    return 1;
  }
  if (audio.empty() || MakeBrisktoneDetector(rate, 1) == nullptr) {
    std::fprintf(stderr, "brisktone_file_bench: no samples or bad rate %d\n",
                 rate);
    return 1;
  }
  const bool with_hash = !(argc > 4 && std::strcmp(argv[4], "nohash") == 0);
  const uint64_t hash = with_hash ? ScoreHash(audio, rate) : 0;
  auto detector = MakeBrisktoneDetector(rate, 1);
  int64_t detections = 0;
  const double start = CpuSeconds();
  for (int p = 0; p < passes; ++p) {
    for (size_t pos = 0; pos < audio.size(); pos += kBlock) {
      const int n = static_cast<int>(std::min<size_t>(kBlock, audio.size() - pos));
      detections += detector->Detect(audio.data() + pos, n);
    }
  }
  const double cpu = CpuSeconds() - start;
  const double seconds =
      static_cast<double>(audio.size()) * passes / static_cast<double>(rate);
  // The kernels' run-time choice: the best unit both compiled and present.
  const int64_t units = hwy::SupportedTargets() & HWY_TARGETS;
  std::fprintf(stderr, "brisktone_file_bench: vector unit %s\n",
               hwy::TargetName(units & -units));
  std::fprintf(stderr,
               "audio_seconds cpu_seconds realtime_factor detections blocks "
               "score_hash:\n");
  std::printf("%.3f %.6f %.1f %lld %lld %016llx\n", seconds, cpu,
              seconds / cpu, static_cast<long long>(detections),
              static_cast<long long>(detector->blocks_completed()),
              static_cast<unsigned long long>(hash));
  return 0;
}

}  // namespace
}  // namespace audio_ondelnet

int main(int argc, char** argv) { return audio_ondelnet::Main(argc, argv); }
