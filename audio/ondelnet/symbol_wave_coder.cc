/*
 * Precomputes every symbol's sampled frame once, so that later calls are plain lookups. The
 * constructor checks the parameters, fixes the integer sizes, then builds the code and tone table
 * twice through the same two helpers: at the baseband rate, where they are kept, and at the full
 * rate, where they serve only to mix the waveforms. The lookups return references into the
 * object's own storage, which are valid only while the coder lives.
 */
#include "audio/ondelnet/symbol_wave_coder.h"

#include <algorithm>
#include <cmath>

#include "audio/dsp/kiss_fft_util.h"
#include "audio/dsp/logging.h"

namespace audio_ondelnet {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

}  // namespace

SymbolWaveCoder::SymbolWaveCoder(const SymbolWaveCoderParams& params)
    : params_(params) {
  // The order matters: divisors are proved positive before the range check, the modulus and the
  // later divisions use them.
  CHECK_GT(params.sample_rate, 0.0);
  CHECK_GT(params.upsampling_factor, 0);
  CHECK_GE(params.desired_carrier_frequency, 0.0);
  CHECK_LE(params.desired_carrier_frequency, params.sample_rate / 2);
  CHECK_GT(params.bits_per_symbol, 0);
  CHECK_GE(params.min_cycles_per_frame, 0);
  CHECK_GT(params.baseband_decimation_factor, 0);
  CHECK_EQ(params.upsampling_factor % params.baseband_decimation_factor, 0);
  CHECK_GT(params.pedestal_amplitude, 0.0f);
  // Without chips there is no frame to interpolate into.
  CHECK(!params.code.empty());
  // Every user also builds a TokenSymbolConverter, which accepts at most
  // 8 bits; stopping here spares building 2^bits_per_symbol waveforms first.
  CHECK_LE(params.bits_per_symbol, 8);

  // The extra entry is the start symbol: 4 bits give 16 data symbols and an alphabet of 17.
  alphabet_size_ = (1 << params_.bits_per_symbol) + 1;
  frame_size_ = params_.upsampling_factor * static_cast<int>(params_.code.size());
  // Rounding down to whole cycles makes the carrier periodic in the frame, so frames joined end to
  // end keep its phase. With 1905 samples at 44100 Hz, 22050 Hz gives 952.5, hence 952.
  carrier_cycles_per_frame_ = static_cast<int32_t>(
      std::floor(static_cast<float>(frame_size_) *
                 params_.desired_carrier_frequency / params_.sample_rate));
  CHECK_GE(carrier_cycles_per_frame_, 0);

  // Exact, since the decimation factor divides the upsampling factor: 127 chips times 15 is 1905,
  // and 1905 / 3 is 635.
  const int baseband_frame_size =
      frame_size_ / params_.baseband_decimation_factor;
  UpsampleCode(baseband_frame_size, &baseband_code_);
  baseband_tones_ = MakeToneTable(baseband_frame_size);

  std::vector<float> code;
  UpsampleCode(frame_size_, &code);
  const Eigen::MatrixXf tones = MakeToneTable(frame_size_);

  std::vector<float> carrier(frame_size_);
  std::vector<float> modulated_carrier(frame_size_);
  const double omega = kTwoPi * carrier_cycles_per_frame_ / frame_size_;
  for (int i = 0; i < frame_size_; ++i) {
    carrier[i] = static_cast<float>(std::sin(omega * i));
    modulated_carrier[i] = params_.use_quadrature_carrier
                               ? static_cast<float>(std::cos(omega * i))
                               : carrier[i];
  }

  const float pedestal = params_.pedestal_amplitude;
  float peak = 0.0f;
  symbol_waveforms_.resize(alphabet_size_);
  for (int s = 0; s < alphabet_size_; ++s) {
    std::vector<float>& waveform = symbol_waveforms_[s];
    waveform.resize(frame_size_);
    for (int i = 0; i < frame_size_; ++i) {
      waveform[i] = code[i] * (modulated_carrier[i] * tones(s, i) +
                               pedestal * carrier[i]);
      // One peak is tracked over the whole alphabet, so the common scale below keeps the symbols'
      // relative levels.
      peak = std::max(peak, std::fabs(waveform[i]));
    }
  }
  // At zero cycles the sine carrier is exactly 0 at every sample; this stops the division by zero
  // that would follow.
  CHECK_GT(peak, 0.0f) << "every symbol waveform is silent: the carrier has "
                          "no whole cycle per frame and no quadrature term";
  const float scale = 1.0f / peak;
  for (std::vector<float>& waveform : symbol_waveforms_) {
    for (float& sample : waveform) sample *= scale;
  }
}

SymbolWaveCoder::~SymbolWaveCoder() = default;

const std::vector<float>& SymbolWaveCoder::GetSymbolWaveform(int symbol) const {
  CHECK_GE(symbol, 0);
  CHECK_LT(symbol, alphabet_size_);
  return symbol_waveforms_[symbol];
}

const std::vector<float>& SymbolWaveCoder::GetStartSymbolWaveform() const {
  return symbol_waveforms_[alphabet_size_ - 1];
}

float SymbolWaveCoder::carrier_frequency() const {
  return carrier_cycles_per_frame_ * params_.sample_rate / frame_size_;
}

void SymbolWaveCoder::UpsampleCode(int n,
                                   std::vector<float>* upsampled_code) const {
  CHECK(upsampled_code);
  // Samples per chip, for instance 635 / 127 = 5; an n that is no multiple of the chip count would
  // be cut short here.
  const int factor = n / static_cast<int>(params_.code.size());
  audio_dsp::SpectralUpsample(params_.code, factor, upsampled_code);
}

Eigen::MatrixXf SymbolWaveCoder::MakeToneTable(int n) const {
  Eigen::MatrixXf table(alphabet_size_, n);
  for (int s = 0; s < alphabet_size_; ++s) {
    // Whole cycles in n samples, so one row describes the same tone at either rate.
    const double x = (params_.min_cycles_per_frame + s) * kTwoPi / n;
    for (int i = 0; i < n; ++i) {
      table(s, i) = static_cast<float>(std::sin(x * i));
    }
  }
  return table;
}

}  // namespace audio_ondelnet
