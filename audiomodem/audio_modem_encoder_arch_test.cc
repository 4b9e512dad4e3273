// The encoders' PCM across instruction sets (x86_64, aarch64, armv7): DTMF
// audio is bit-identical everywhere; DSSS audio is not, because the FFT
// library's float arithmetic differs in its last bits between architectures,
// so it is held to a tolerance against a reference made on x86_64 instead
// (see the README). The reference is audiomodem/testdata/dsss_pcm.f32
// (float32, little-endian); ONDEL_WRITE_REFERENCE=1 rewrites it and prints
// the DTMF digest, after a deliberate change of the waveform.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/ondelnet/dtmf/dtmf_encoder.h"
#include "audio/ondelnet/dtmf/dtmf_encoder_params.h"
#include "audio/ondelnet/ondelnet_encoder.h"
#include "audio/ondelnet/ondelnet_params.h"
#include "audio/ondelnet/symbol_wave_coder.h"
#include "audiomodem/audio_modem_encoder.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

// Largest difference seen between architectures is 2.1e-7 (1 LSB of 16-bit
// PCM in a few dozen of ~33k samples); an error in the waveform is orders of
// magnitude larger.
constexpr float kDsssTolerance = 1e-6f;
// FNV-1a over the float samples' bytes (little-endian) of the DTMF token.
constexpr uint64_t kDtmfDigest = 0x63d7444a7081707aULL;

const std::vector<uint8_t> kToken = {0x4f, 0x6e, 0xde, 0x17, 0x85, 0x2a};

std::string ReferencePath() {
  const char* src = std::getenv("ONDEL_SOURCE_DIR");
  return std::string(src != nullptr ? src : ".") +
         "/audiomodem/testdata/dsss_pcm.f32";
}

bool Regenerate() {
  const char* v = std::getenv("ONDEL_WRITE_REFERENCE");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

// The natives' 16-bit conversion: x * 32768 truncated, limited to 16 bits.
long Pcm16(float x) {
  const float v = x * 32768.0f;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<long>(v);
}

uint64_t Fnv1a(const std::vector<float>& samples) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (float f : samples) {
    const uint32_t u = FloatBits(f);
    for (int i = 0; i < 4; ++i) {
      h ^= (u >> (8 * i)) & 0xff;
      h *= 0x100000001b3ULL;
    }
  }
  return h;
}

std::vector<float> EncodeDsss() {
  DsssEncoderParams params;
  params.broadcast_sample_rate = 48000.0f;
  AudioModemEncoder encoder(std::make_unique<DsssEncoder>(
      std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()), params));
  std::vector<float> samples;
  encoder.Encode(kToken, &samples, 2);
  return samples;
}

std::vector<float> EncodeDtmf() {
  DtmfEncoderParams params;
  params.sample_rate = 48000.0f;
  AudioModemEncoder encoder(std::make_unique<DtmfEncoder>(params));
  std::vector<float> samples;
  encoder.Encode({kToken[0], kToken[1], kToken[2]}, &samples, 2);
  return samples;
}

TEST(AudioModemEncoderArchTest, DsssPcmWithinToleranceOfTheReference) {
  const std::vector<float> samples = EncodeDsss();
  ASSERT_FALSE(samples.empty());
  if (Regenerate()) {
    std::ofstream out(ReferencePath(), std::ios::binary | std::ios::trunc);
    for (float f : samples) {
      const uint32_t u = FloatBits(f);
      const char le[4] = {static_cast<char>(u), static_cast<char>(u >> 8),
                          static_cast<char>(u >> 16),
                          static_cast<char>(u >> 24)};
      out.write(le, 4);
    }
    ASSERT_TRUE(out.good()) << ReferencePath();
    std::printf("wrote %zu samples to %s\n", samples.size(),
                ReferencePath().c_str());
  }
  std::ifstream in(ReferencePath(), std::ios::binary);
  ASSERT_TRUE(in.good()) << "missing " << ReferencePath();
  std::vector<float> reference;
  unsigned char le[4];
  while (in.read(reinterpret_cast<char*>(le), 4)) {
    const uint32_t u = static_cast<uint32_t>(le[0]) |
                       (static_cast<uint32_t>(le[1]) << 8) |
                       (static_cast<uint32_t>(le[2]) << 16) |
                       (static_cast<uint32_t>(le[3]) << 24);
    float f;
    std::memcpy(&f, &u, sizeof(f));
    reference.push_back(f);
  }
  ASSERT_EQ(samples.size(), reference.size());
  float worst = 0.0f;
  size_t worst_at = 0, differing = 0, lsb16 = 0;
  long worst16 = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const float d = std::fabs(samples[i] - reference[i]);
    if (d > 0.0f) ++differing;
    // As the 16-bit PCM the application gets, at most one step apart.
    const long d16 = std::labs(Pcm16(samples[i]) - Pcm16(reference[i]));
    if (d16 != 0) ++lsb16;
    if (d16 > worst16) worst16 = d16;
    if (d > worst) {
      worst = d;
      worst_at = i;
    }
  }
  EXPECT_LE(worst16, 1) << "16-bit PCM steps apart";
  EXPECT_LE(worst, kDsssTolerance)
      << "sample " << worst_at << " of " << samples.size() << ": "
      << samples[worst_at] << " vs " << reference[worst_at];
  std::printf("DSSS PCM: %zu of %zu samples differ from the x86_64 reference "
              "(largest %.3g; %zu differ in 16-bit PCM)\n",
              differing, samples.size(), static_cast<double>(worst), lsb16);
}

TEST(AudioModemEncoderArchTest, DtmfPcmIsBitIdentical) {
  const std::vector<float> samples = EncodeDtmf();
  ASSERT_FALSE(samples.empty());
  const uint64_t digest = Fnv1a(samples);
  if (Regenerate()) {
    std::printf("DTMF digest: 0x%016llxULL (%zu samples)\n",
                static_cast<unsigned long long>(digest), samples.size());
  }
  EXPECT_EQ(digest, kDtmfDigest) << std::hex << "0x" << digest;
}

}  // namespace
}  // namespace audio_ondelnet
