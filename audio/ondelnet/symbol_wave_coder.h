// The sampled waveforms of the DSSS modem, one frame per symbol.
//
// Symbol s of frame size F is
//   w_s[i] = U[i] * (B[i] * sin(2 pi (min_cycles_per_frame + s) i / F)
//                    + pedestal_amplitude * A[i]),   i = 0 .. F - 1,
// where U is the spreading code band-limited-interpolated to F samples
// (sample upsampling_factor * m equals chip m), A the sine carrier with
// carrier_cycles_per_frame() whole cycles per frame, and B the same carrier as
// a cosine when use_quadrature_carrier is set, else A itself. All waveforms
// are then scaled together so that the loudest sample of the alphabet is
// +-1. Symbols 0 .. 2^bits_per_symbol - 1 carry data; the last one,
// alphabet_size() - 1, is the start symbol at the head of every token.
//
// The receiver's references are kept at the baseband rate (sample_rate /
// baseband_decimation_factor): the code interpolated to
// F / baseband_decimation_factor samples and the table of symbol tones.
//
// Everything is computed in the constructor; the object is immutable after.
#ifndef AUDIO_ONDELNET_SYMBOL_WAVE_CODER_H_
#define AUDIO_ONDELNET_SYMBOL_WAVE_CODER_H_

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "audio/ondelnet/ondelnet_params.h"

namespace audio_ondelnet {

class SymbolWaveCoder {
 public:
  // Fatal checks, in this order: sample_rate > 0, upsampling_factor > 0,
  // 0 <= desired_carrier_frequency <= sample_rate / 2, bits_per_symbol > 0,
  // min_cycles_per_frame >= 0, baseband_decimation_factor > 0,
  // upsampling_factor a multiple of baseband_decimation_factor,
  // pedestal_amplitude > 0; then a non-empty code and bits_per_symbol <= 8;
  // after the derivation carrier_cycles_per_frame_ >= 0 and a non-zero
  // waveform set (a carrier of no whole cycle per frame without the
  // quadrature carrier silences every symbol).
  explicit SymbolWaveCoder(const SymbolWaveCoderParams& params);
  virtual ~SymbolWaveCoder();
  SymbolWaveCoder(const SymbolWaveCoder&) = delete;
  SymbolWaveCoder& operator=(const SymbolWaveCoder&) = delete;

  // The frame_size() samples of `symbol`; fatal unless
  // 0 <= symbol < alphabet_size().
  const std::vector<float>& GetSymbolWaveform(int symbol) const;
  // The waveform of the start symbol, alphabet_size() - 1.
  const std::vector<float>& GetStartSymbolWaveform() const;

  const SymbolWaveCoderParams& params() const { return params_; }
  int frame_size() const { return frame_size_; }
  int carrier_cycles_per_frame() const { return carrier_cycles_per_frame_; }
  int alphabet_size() const { return alphabet_size_; }
  // frame_size() / baseband_decimation_factor samples.
  const std::vector<float>& baseband_code() const { return baseband_code_; }
  // alphabet_size() rows x baseband frame size columns; row s is
  // sin(2 pi (min_cycles_per_frame + s) i / baseband frame size).
  const Eigen::MatrixXf& baseband_tones() const { return baseband_tones_; }

  // carrier_cycles_per_frame() * sample_rate / frame_size(), in Hz.
  float carrier_frequency() const;

 private:
  // The code interpolated to n samples, n a multiple of the chip count.
  void UpsampleCode(int n, std::vector<float>* upsampled_code) const;
  // alphabet_size_ rows of n samples: row s holds min_cycles_per_frame + s
  // sine cycles.
  Eigen::MatrixXf MakeToneTable(int n) const;

  SymbolWaveCoderParams params_;  // copy of the constructor argument
  int32_t frame_size_;            // samples per symbol frame
  int32_t carrier_cycles_per_frame_;  // whole carrier cycles per frame
  int32_t alphabet_size_;         // 2^bits_per_symbol data symbols + start
  std::vector<float> baseband_code_;  // code at the baseband rate
  Eigen::MatrixXf baseband_tones_;    // symbol tones at the baseband rate
  std::vector<std::vector<float>> symbol_waveforms_;  // alphabet_size_ frames
};

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_SYMBOL_WAVE_CODER_H_
