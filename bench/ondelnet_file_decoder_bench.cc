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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "audio/ondelnet/ondelnet_decoder.h"
#include "audio/ondelnet/ondelnet_encoder.h"
#include "audio/ondelnet/ondelnet_params.h"
#include "audio/ondelnet/symbol_wave_coder.h"

namespace {

constexpr int kRate = 44100;
constexpr size_t kBlock = 4096;
const std::vector<uint8_t> kBytes = {0x4F, 0x4E, 0x44, 0x45,
                                     0x4C, 0x21, 0x5A, 0x7E};

int WriteBurst(const char* path) {
  audio_ondelnet::DsssEncoderParams params;
  params.broadcast_sample_rate = static_cast<float>(kRate);
  audio_ondelnet::DsssEncoder encoder(
      std::make_unique<audio_ondelnet::SymbolWaveCoder>(
          audio_ondelnet::SymbolWaveCoderParams()),
      params);
  std::vector<float> token;
  if (!encoder.Encode(kBytes, &token)) {
    std::fprintf(stderr, "encoding failed\n");
    return 1;
  }
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::perror(path);
    return 1;
  }
  for (float v : token) {
    const int16_t s = static_cast<int16_t>(v * 32767.0f);
    const uint8_t le[2] = {static_cast<uint8_t>(s & 0xFF),
                           static_cast<uint8_t>((s >> 8) & 0xFF)};
    std::fwrite(le, 1, 2, f);
  }
  std::fclose(f);
  std::printf("wrote %zu samples (%.3f s) of one token to %s\n", token.size(),
              static_cast<double>(token.size()) / kRate, path);
  return 0;
}

int Decode(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::perror(path);
    return 1;
  }
  audio_ondelnet::DsssDecoder decoder(
      std::make_unique<audio_ondelnet::SymbolWaveCoder>(
          audio_ondelnet::SymbolWaveCoderParams()),
      audio_ondelnet::DsssDecoderParams());
  decoder.Initialize(1, static_cast<float>(kRate));
  std::vector<uint8_t> raw(2 * kBlock);
  std::vector<float> block;
  audio_ondelnet::DecodeResults results;
  std::set<std::vector<uint8_t>> tokens;
  size_t received = 0, next_query = kRate / 2;
  int queries = 0, found = 0;
  for (;;) {
    const size_t n = std::fread(raw.data(), 2, kBlock, f);
    if (n == 0) break;
    block.resize(n);
    for (size_t i = 0; i < n; ++i) {
      block[i] = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    }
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
  std::fclose(f);
  std::printf("%.1f s decoded, %d of %d queries found a token\n",
              static_cast<double>(received) / kRate, found, queries);
  for (const std::vector<uint8_t>& t : tokens) {
    std::printf("token");
    for (uint8_t b : t) std::printf(" %02x", b);
    std::printf("%s\n", t == kBytes ? " (the one sent)" : "");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-burst") == 0) {
    return WriteBurst(argv[2]);
  }
  if (argc == 2 && argv[1][0] != '-') return Decode(argv[1]);
  std::fprintf(stderr,
               "usage: %s --write-burst FILE | %s FILE\n"
               "FILE: 16-bit little-endian mono samples at 44100 Hz\n",
               argv[0], argv[0]);
  return 2;
}
