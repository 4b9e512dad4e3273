// The DSSS receiver as a process, for timing it against other modems on the
// same capture (bench/minimodem_ratio.sh).
//
//   ondelnet_file_decoder_bench --write-burst FILE
//     writes one token of eight fixed bytes, as the encoder makes it at
//     44100 Hz, to FILE as 16-bit little-endian mono samples.
//   ondelnet_file_decoder_bench FILE
//     decodes FILE (16-bit little-endian mono at 44100 Hz) at the defaults:
//     blocks of 4096 samples, a token query every 0.5 s of audio; prints the
//     number of queries that found a token and each distinct best token.
//   ondelnet_file_decoder_bench
//     the same on a capture made in memory: the burst with 0.3 s of silence
//     before and 0.5 s after, repeated to 60 s, in white noise 10 dB below
//     the burst; also prints the decoding time and real-time factor.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "audio/dsp/simd.h"
#include "audio/ondelnet/ondelnet_decoder.h"
#include "audio/ondelnet/ondelnet_encoder.h"
#include "audio/ondelnet/ondelnet_params.h"
#include "audio/ondelnet/symbol_wave_coder.h"

namespace {

constexpr int kRate = 44100;
constexpr size_t kBlock = 4096;
const std::vector<uint8_t> kBytes = {0x4F, 0x4E, 0x44, 0x45,
                                     0x4C, 0x21, 0x5A, 0x7E};

// The burst as 16-bit sample values; empty when encoding fails.
std::vector<int16_t> EncodeBurst() {
  audio_ondelnet::DsssEncoderParams params;
  params.broadcast_sample_rate = static_cast<float>(kRate);
  audio_ondelnet::DsssEncoder encoder(
      std::make_unique<audio_ondelnet::SymbolWaveCoder>(
          audio_ondelnet::SymbolWaveCoderParams()),
      params);
  std::vector<float> token;
  std::vector<int16_t> burst;
  if (!encoder.Encode(kBytes, &token)) return burst;
  for (float v : token) burst.push_back(static_cast<int16_t>(v * 32767.0f));
  return burst;
}

int WriteBurst(const char* path) {
  const std::vector<int16_t> burst = EncodeBurst();
  if (burst.empty()) {
    std::fprintf(stderr, "encoding failed\n");
    return 1;
  }
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::perror(path);
    return 1;
  }
  for (const int16_t s : burst) {
    const uint8_t le[2] = {static_cast<uint8_t>(s & 0xFF),
                           static_cast<uint8_t>((s >> 8) & 0xFF)};
    std::fwrite(le, 1, 2, f);
  }
  std::fclose(f);
  std::printf("wrote %zu samples (%.3f s) of one token to %s\n", burst.size(),
              static_cast<double>(burst.size()) / kRate, path);
  return 0;
}

// Decodes the blocks that |read| (filling up to kBlock samples, returning
// how many) delivers until it returns 0, and prints what was found.
template <typename Read>
void Decode(Read read) {
  audio_ondelnet::DsssDecoder decoder(
      std::make_unique<audio_ondelnet::SymbolWaveCoder>(
          audio_ondelnet::SymbolWaveCoderParams()),
      audio_ondelnet::DsssDecoderParams());
  decoder.Initialize(1, static_cast<float>(kRate));
  std::vector<float> block(kBlock);
  audio_ondelnet::DecodeResults results;
  std::set<std::vector<uint8_t>> tokens;
  size_t received = 0, next_query = kRate / 2;
  int queries = 0, found = 0;
  for (;;) {
    block.resize(kBlock);
    const size_t n = read(block.data());
    if (n == 0) break;
    block.resize(n);
    decoder.ProcessSamples(block);
    received += n;
    if (received >= next_query) {
      next_query += kRate / 2;
      ++queries;
      if (decoder.GetToken(&results)) {
        ++found;
        tokens.insert(results.token_candidates[0].bytes);
      }
    }
  }
  std::printf("%.1f s decoded, %d of %d queries found a token\n",
              static_cast<double>(received) / kRate, found, queries);
  for (const std::vector<uint8_t>& t : tokens) {
    std::printf("token");
    for (uint8_t b : t) std::printf(" %02x", b);
    std::printf("%s\n", t == kBytes ? " (the one sent)" : "");
  }
}

int DecodeFile(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::perror(path);
    return 1;
  }
  std::vector<uint8_t> raw(2 * kBlock);
  Decode([&](float* out) {
    const size_t n = std::fread(raw.data(), 2, kBlock, f);
    for (size_t i = 0; i < n; ++i) {
      out[i] = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    }
    return n;
  });
  std::fclose(f);
  return 0;
}

int DecodeMadeCapture() {
  const std::vector<int16_t> burst = EncodeBurst();
  if (burst.empty()) {
    std::fprintf(stderr, "encoding failed\n");
    return 1;
  }
  double power = 0.0;
  for (int16_t v : burst) power += static_cast<double>(v) * v;
  power /= static_cast<double>(burst.size());
  const size_t before = kRate * 3 / 10, after = kRate / 2;
  const size_t period = before + burst.size() + after;
  std::vector<float> capture(60 * kRate);
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(
      0.0f, static_cast<float>(std::sqrt(power / 10.0)));
  for (size_t i = 0; i < capture.size(); ++i) {
    const size_t offset = i % period;
    const bool in_burst = offset >= before && offset < before + burst.size();
    capture[i] = (in_burst ? burst[offset - before] : 0.0f) + noise(rng);
  }
  std::printf("Decoding 60 s of bursts in noise 10 dB below them, kernels on %s\n",
              audio_dsp::SimdTargetName().c_str());
  size_t position = 0;
  const auto start = std::chrono::steady_clock::now();
  Decode([&](float* out) {
    const size_t n = std::min(kBlock, capture.size() - position);
    std::copy(capture.begin() + position, capture.begin() + position + n, out);
    position += n;
    return n;
  });
  const double seconds = std::chrono::duration<double>(
                             std::chrono::steady_clock::now() - start)
                             .count();
  std::printf("decoding took %.3f s: %.0fx real time\n", seconds,
              60.0 / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-burst") == 0) {
    return WriteBurst(argv[2]);
  }
  if (argc == 2 && argv[1][0] != '-') return DecodeFile(argv[1]);
  if (argc == 1) return DecodeMadeCapture();
  std::fprintf(stderr,
               "usage: %s [--write-burst FILE | FILE]\n"
               "FILE: 16-bit little-endian mono samples at 44100 Hz\n",
               argv[0]);
  return 2;
}
