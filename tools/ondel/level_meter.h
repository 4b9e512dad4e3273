// The level and in-band SNR of a live capture, for the meter `ondel listen`
// draws on a terminal.
//
// The level is the RMS and peak of the last 0.1 s relative to full scale
// (dBFS). The in-band SNR is the power within the modem's band over the
// band's noise floor: the channels are mixed, cut into Hann-windowed frames
// of about 20 ms, and each frame's power in the band is measured by FFT; the
// floor is the lowest frame power of the last 5 s, so a token (under a
// second) stands out of it and steady noise does not. Memory is bounded.
#ifndef TOOLS_ONDEL_LEVEL_METER_H_
#define TOOLS_ONDEL_LEVEL_METER_H_

#include <complex>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "audio/dsp/fft_transformer.h"

namespace ondel {

class LevelMeter {
 public:
  // |band_low| < |band_high| <= rate / 2, Hz.
  LevelMeter(int rate, int channels, double band_low, double band_high);

  // Takes interleaved samples on the 16-bit scale.
  void Process(const float* samples, size_t count);

  // dBFS of the last 0.1 s; -120 for silence.
  double rms_db() const;
  double peak_db() const;
  // In-band power over the floor of the last 5 s, dB, for the frames of the
  // last 0.1 s; 0 before the first frame.
  double snr_db() const;

 private:
  void Frame();

  int channels_;
  int window_frames_;   // 0.1 s
  size_t fft_size_;
  int bin_low_, bin_high_;
  audio_dsp::RealFFTTransformer fft_;
  std::vector<float> hann_;
  std::vector<float> frame_;       // mono samples of the frame being filled
  std::vector<float> windowed_;
  std::vector<std::complex<float>> spectrum_;
  std::deque<double> band_powers_;  // last 5 s of frame powers, oldest first
  size_t floor_frames_;
  // Level of the current and the last complete 0.1 s window.
  double sum_squares_ = 0, peak_ = 0;
  int counted_ = 0;
  double last_rms_ = 0, last_peak_ = 0;
};

}  // namespace ondel

#endif  // TOOLS_ONDEL_LEVEL_METER_H_
