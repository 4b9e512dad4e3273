// Robustness of the DSSS receiver in white noise (opt-in; not part of the
// test run).
//
// For each signal-to-noise ratio, random 8-byte tokens are encoded at the
// defaults (44100 Hz), placed at a random offset in a capture, covered by
// full-band white Gaussian noise whose power is the token's mean power
// divided by the ratio, and decoded at 44100 Hz in 4096-sample blocks with
// one GetToken at the end. Prints how many tokens came back as the best
// candidate, how many only as a lower candidate (a caller checking a CRC
// would still find them), how many gave only wrong candidates, how many gave
// none, and the fraction decoded correctly as the best candidate.
//
// Usage: ondelnet_robustness_bench [tokens_per_point] [snr_db ...]
// Defaults: 20 tokens at -5, -10, -15 and -20 dB.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "audio/ondelnet/ondelnet_decoder.h"
#include "audio/ondelnet/ondelnet_encoder.h"

namespace audio_ondelnet {
namespace {

constexpr float kRate = 44100.0f;
constexpr size_t kBlock = 4096;

struct Outcome {
  int correct = 0;  // the best candidate is the sent token
  int lower = 0;    // a lower candidate is the sent token
  int wrong = 0;    // tokens were reported, none of them the sent one
  int missed = 0;   // no token reported
};

Outcome RunPoint(float snr_db, int tokens, unsigned seed) {
  DsssEncoderParams encoder_params;
  encoder_params.broadcast_sample_rate = kRate;
  DsssEncoder encoder(
      std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()),
      encoder_params);
  std::mt19937 rng(seed);
  Outcome outcome;
  for (int t = 0; t < tokens; ++t) {
    std::vector<uint8_t> bytes(8);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    std::vector<float> token;
    encoder.Encode(bytes, &token);
    double power = 0.0;
    for (float& v : token) {
      v *= 32767.0f;
      power += static_cast<double>(v) * v;
    }
    power /= token.size();

    const int before = 2000 + static_cast<int>(rng() % 8000);
    std::vector<float> audio(before + token.size() + 8000, 0.0f);
    for (size_t i = 0; i < token.size(); ++i) audio[before + i] = token[i];
    std::normal_distribution<float> noise(
        0.0f, static_cast<float>(std::sqrt(power / std::pow(10.0, snr_db / 10.0))));
    for (float& v : audio) v += noise(rng);

    DsssDecoder decoder(
        std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()),
        DsssDecoderParams());
    decoder.Initialize(1, kRate);
    std::vector<float> block;
    for (size_t pos = 0; pos < audio.size(); pos += kBlock) {
      const size_t n = std::min(kBlock, audio.size() - pos);
      block.assign(audio.begin() + pos, audio.begin() + pos + n);
      decoder.ProcessSamples(block);
    }
    DecodeResults results;
    if (!decoder.GetToken(&results)) {
      ++outcome.missed;
    } else if (results.token_candidates[0].bytes == bytes) {
      ++outcome.correct;
    } else if (std::any_of(results.token_candidates.begin(),
                           results.token_candidates.end(),
                           [&bytes](const TokenCandidate& c) {
                             return c.bytes == bytes;
                           })) {
      ++outcome.lower;
    } else {
      ++outcome.wrong;
    }
  }
  return outcome;
}

}  // namespace
}  // namespace audio_ondelnet

int main(int argc, char** argv) {
  int tokens = 20;
  std::vector<float> points = {-5.0f, -10.0f, -15.0f, -20.0f};
  if (argc > 1) tokens = std::max(1, std::atoi(argv[1]));
  if (argc > 2) {
    points.clear();
    for (int i = 2; i < argc; ++i) points.push_back(std::strtof(argv[i], nullptr));
  }
  std::printf("%8s %8s %8s %8s %8s %8s\n", "SNR_dB", "best", "lower", "wrong",
              "missed", "fraction");
  for (size_t p = 0; p < points.size(); ++p) {
    const audio_ondelnet::Outcome o =
        audio_ondelnet::RunPoint(points[p], tokens, 1000u + p);
    std::printf("%8.1f %8d %8d %8d %8d %8.2f\n", points[p], o.correct,
                o.lower, o.wrong, o.missed,
                static_cast<float>(o.correct) / tokens);
  }
  return 0;
}
