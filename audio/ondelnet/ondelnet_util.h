// Baseband helpers of the DSSS receiver: reference signal padding, frequency
// grids and phasor matrices for the Doppler search, block averaging, peak
// picking, and the design of the one-sided baseband smoothing filter.
//
// Frequencies here are whatever unit the caller's phase scale turns into
// radians per sample (the receiver uses cycles per frame).
#ifndef AUDIO_ONDELNET_ONDELNET_UTIL_H_
#define AUDIO_ONDELNET_ONDELNET_UTIL_H_

#include <complex>
#include <vector>

#include "Eigen/Core"

namespace audio_ondelnet {

// Complex single-precision matrix, rows stored one after another.
using ComplexMatrix = Eigen::Matrix<std::complex<float>, Eigen::Dynamic,
                                    Eigen::Dynamic, Eigen::RowMajor>;

// Extends |signal| (non-empty) periodically: |padded_signal| gets
// samples_before + signal.size() + samples_after values, value i being
// signal[(i - samples_before) mod L]. The samples before are the last ones of
// the periodic extension, not zeros. The total length must not be negative.
void PadSignal(const std::vector<float>& signal, int samples_before,
               int samples_after, std::vector<float>* padded_signal);

// The symmetric grid i * frequency_step for i = -n ... n, with
// n = nearest(max_frequency / frequency_step); always holds 0 and its outer
// entries may exceed max_frequency by up to half a step. frequency_step must
// be > 0. A negative maximum (never used by the receiver) gives an empty grid.
void GenerateFrequencies(float frequency_step, float max_frequency,
                         std::vector<float>* frequencies);

// K x N matrix with element (k, n) = exp(i * phase_scale * f_k * n), built by
// repeated multiplication in double precision and stored as float.
void ComputePhasorMatrix(const std::vector<float>& frequencies,
                         int num_samples, ComplexMatrix* phasor_matrix,
                         double phase_scale);

// Index of the row k of |filter_matrix| (K x N) that maximises |(F s)_k|^2
// (plain product, no conjugation); the lowest such index on ties.
// signal.size() must be N.
int FindBestFrequency(const ComplexMatrix& filter_matrix,
                      const std::vector<std::complex<float>>& signal);

// The same, with the products F s written into |*products| (resized when
// needed), so a streaming caller that keeps them allocates nothing.
int FindBestFrequency(const ComplexMatrix& filter_matrix,
                      const std::vector<std::complex<float>>& signal,
                      Eigen::VectorXcf* products);

// Replaces |signal| by the means of consecutive blocks of |factor| samples;
// a trailing partial block is dropped. factor <= 1 leaves it unchanged.
void DecimateByAveraging(int factor, std::vector<std::complex<float>>* signal);

// The index of the maximum of every run of positive values (the first index
// of the maximum within a run), in increasing order. Values <= 0 and NaN end
// runs.
std::vector<int> FindPeaks(const std::vector<float>& signal);

// A |num_taps|-tap (>= 1) complex low-pass filter passing frequencies from
// -margin up to margin + 0.5 / samples_per_chip cycles per sample, with a
// quarter-cosine taper above that band reaching zero at 0.5, and stopping
// every frequency below -margin. Designed on a 1024-bin grid and cut to the
// central taps under a cosine window; for an even tap count the last tap is
// zero.
std::vector<std::complex<float>> DesignSidebandFilter(int num_taps,
                                                      float margin,
                                                      float samples_per_chip);

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_ONDELNET_UTIL_H_
