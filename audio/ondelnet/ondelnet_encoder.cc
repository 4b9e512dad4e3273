#include "audio/ondelnet/ondelnet_encoder.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

#include "audio/dsp/fft_transformer.h"
#include "audio/dsp/kiss_fft_util.h"
#include "audio/dsp/logging.h"
#include "audio/dsp/rational_factor_resampler.h"
#include "audio/ondelnet/dtmf/byte_symbol_converter.h"

namespace audio_ondelnet {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Width in grid points of the interpolation kernel of the fast path. With a
// grid at least twice as fine as the token's band, 8 points bring the
// kernel's error below float rounding of a full-scale sample.
constexpr int kKernelWidth = 8;

// The fast path keeps one spectrum per symbol; above this many bytes of
// tables (wide alphabets, very long tokens) the direct computation is used.
constexpr double kMaxSynthesisTableBytes = 16.0 * 1024 * 1024;

// Smallest even n' >= n whose prime factors are all 2, 3 or 5, a length the
// real FFT handles at full speed.
int NextFastEvenSize(int n) {
  for (int m = std::max(2, n + (n & 1));; m += 2) {
    int r = m;
    for (int p : {2, 3, 5}) {
      while (r % p == 0) r /= p;
    }
    if (r == 1) return m;
  }
}

// Bin index from a band edge as BandLimitSpectrum computes it, clamped to
// [0, num_bins].
int EdgeBin(double position, int num_bins) {
  if (!(position > 0.0)) return 0;
  if (position >= num_bins) return num_bins;
  return static_cast<int>(position);
}

}  // namespace

// Computes the band-limited, resampled token from per-symbol spectra.
//
// With K frames of F samples, N = K F and w_s zero-padded to N samples, the
// token's N-point spectrum is
//   X[k] = sum_j exp(-2 pi i k j / K) W_{s_j}[k],   W_s = DFT_N(w_s),
// where the phase only depends on k mod K. Band limiting, the 1/N of the
// resampling and the split Nyquist bins are real weights per bin, folded
// into the stored W_s. The resampled token y[t] = p(t / M) is the real
// trigonometric polynomial with these coefficients, evaluated at M points;
// it is obtained as in a non-uniform FFT: the coefficients divided by the
// Fourier transform of a Kaiser-Bessel kernel give, by one inverse FFT on a
// grid of L >= 2 (2B + 1) points, samples that the kernel interpolates to
// any position.
class DsssEncoder::Synthesizer {
 public:
  // Null when the tables would exceed kMaxSynthesisTableBytes.
  static std::unique_ptr<Synthesizer> Create(const SymbolWaveCoder& coder,
                                             int num_frames, int output_size,
                                             bool upper_sideband_only);

  int output_size() const { return tables_->output_size; }

  // frame_symbols: num_frames valid symbols; output: room for output_size
  // samples.
  void Synthesize(const int32_t* frame_symbols, float* output) const;

 private:
  // Everything that depends only on the waveforms and the token's geometry;
  // read-only once built, so encoders with the same parameters share one.
  struct Tables {
    int num_frames = 0;   // K, frames per token
    int output_size = 0;  // M, samples at the broadcast rate
    int max_bin = 0;      // B, highest bin of the resampled spectrum
    int rows = 0;         // Q = B / K + 1, bins per residue class k mod K
    int grid_size = 0;    // L, length of the interpolation grid
    // Weighted spectra, [symbol][k mod K][k / K], real and imaginary parts.
    std::vector<float> spectra_re;
    std::vector<float> spectra_im;
    std::vector<float> phase_re;  // exp(-2 pi i m / K), m = 0 .. K - 1
    std::vector<float> phase_im;
    std::vector<int32_t> tap_start;  // per output sample, first grid point
    std::vector<float> tap_weights;  // per output sample, kKernelWidth weights
    // Grid transforms of encoders gone, for the next ones: making one costs
    // more than the rest of a construction from cached tables. Each is used
    // by one encoder at a time (kissfft's real transform writes scratch
    // space in its configuration).
    mutable std::mutex spare_mutex;
    mutable std::vector<std::unique_ptr<audio_dsp::RealFFTTransformer>> spare;
  };

  Synthesizer() = default;

 public:
  ~Synthesizer();

 private:
  // Null when the tables would exceed kMaxSynthesisTableBytes.
  static std::unique_ptr<Tables> Build(const SymbolWaveCoder& coder,
                                       int num_frames, int output_size,
                                       bool upper_sideband_only);
  // Build() through a small process-wide cache keyed by everything the
  // tables depend on: apps and tools make encoders with the same settings
  // again and again.
  static std::shared_ptr<const Tables> Find(const SymbolWaveCoder& coder,
                                            int num_frames, int output_size,
                                            bool upper_sideband_only);

  std::shared_ptr<const Tables> tables_;
  // Its own while it lives (see Tables::spare).
  std::unique_ptr<audio_dsp::RealFFTTransformer> grid_transform_;  // size L
  mutable std::vector<float> sum_re_;  // scratch: token spectrum, K * Q
  mutable std::vector<float> sum_im_;
  mutable std::vector<std::complex<float>> grid_spectrum_;  // L / 2 + 1 bins
  mutable std::vector<float> grid_;  // L samples + kKernelWidth wrapped
};

std::unique_ptr<DsssEncoder::Synthesizer::Tables>
DsssEncoder::Synthesizer::Build(
    const SymbolWaveCoder& coder, int num_frames, int output_size,
    bool upper_sideband_only) {
  const int frame_size = coder.frame_size();
  const int alphabet_size = coder.alphabet_size();
  const int n = num_frames * frame_size;
  const int m = output_size;
  const int max_bin = std::min(n / 2, m / 2);
  const int rows = max_bin / num_frames + 1;
  const int grid_size = NextFastEvenSize(2 * (2 * max_bin + 1));
  const double table_bytes =
      8.0 * alphabet_size * num_frames * static_cast<double>(rows) +
      8.0 * m * (kKernelWidth + 1) + 12.0 * grid_size;
  if (table_bytes > kMaxSynthesisTableBytes) return nullptr;

  auto s = std::make_unique<Tables>();
  s->num_frames = num_frames;
  s->output_size = m;
  s->max_bin = max_bin;
  s->rows = rows;
  s->grid_size = grid_size;

  // Kaiser-Bessel kernel phi(u) = I0(beta sqrt(1 - (2u/W)^2)) / I0(beta)
  // over |u| <= W/2 grid points, beta tuned for a grid twice as fine as the
  // band. Its Fourier transform at nu cycles per grid point is
  // W sinh(z) / z / I0(beta), z = sqrt(beta^2 - (pi W nu)^2).
  const double width = kKernelWidth;
  const double beta = kPi * std::sqrt(0.5625 * width * width - 0.8);
  const double i0_beta = audio_dsp::BesselI0(beta);
  // I0(beta sqrt(y)) = sum_j c_j y^j with c_j = (beta^2 / 4)^j / (j!)^2, the
  // power series of the Bessel function in y = 1 - x^2 <= 1, summed by
  // Horner's rule: 40 terms reach double rounding for this beta.
  double series[40];
  series[0] = 1.0 / i0_beta;
  for (int j = 1; j < 40; ++j) {
    series[j] = series[j - 1] * (beta * beta / 4.0) / (static_cast<double>(j) * j);
  }
  auto kernel = [&](double u) {
    const double x = 2.0 * u / width;
    if (std::fabs(x) > 1.0) return 0.0;
    const double y = 1.0 - x * x;
    double sum = series[39];
    for (int j = 38; j >= 0; --j) sum = sum * y + series[j];
    return sum;
  };
  auto kernel_transform = [&](double nu) {
    const double z2 = beta * beta - (kPi * width * nu) * (kPi * width * nu);
    double shape = 1.0;
    if (z2 > 0.0) {
      const double z = std::sqrt(z2);
      shape = std::sinh(z) / z;
    } else if (z2 < 0.0) {
      const double z = std::sqrt(-z2);
      shape = std::sin(z) / z;
    }
    return width * shape / i0_beta;
  };

  // Real weight of every bin: 1/N, the band, the split Nyquist bins of the
  // resampling and the kernel's deconvolution.
  const float sample_rate = coder.params().sample_rate;
  const int num_bins = n / 2 + 1;
  int low_bin = 0;
  int high_end = num_bins;
  if (upper_sideband_only) {
    const float bin_width = sample_rate / n;
    low_bin = EdgeBin(std::ceil(coder.carrier_frequency() / bin_width),
                      num_bins);
    high_end = EdgeBin(std::floor(sample_rate * 0.5f / bin_width) + 1.0,
                       num_bins);
  }
  std::vector<double> bin_weights(max_bin + 1);
  for (int k = 0; k <= max_bin; ++k) {
    double weight = (k >= low_bin && k < high_end) ? 1.0 / n : 0.0;
    // Growing an even-length spectrum splits its Nyquist bin in two.
    if (n % 2 == 0 && n < m && k == n / 2) weight *= 0.5;
    // The output's own Nyquist bin has no negative twin.
    if (m % 2 == 0 && k > 0 && k == m / 2) weight *= 0.5;
    bin_weights[k] =
        weight / kernel_transform(static_cast<double>(k) / grid_size);
  }

  // Per-symbol spectra of the waveforms zero-padded to the whole token, at
  // bins 0 .. B only, by the chirp-z transform: with a[j] = exp(-pi i j^2 /
  // N), W[k] = a[k] sum_i (w[i] a[i]) conj(a[k - i]), a linear convolution
  // of F inputs with F + B chirp values. Its length F + B is a fraction of
  // the 2N a whole transform of the token needs, and it is rounded up to a
  // length with small factors: token lengths carry the prime factors of the
  // frame (1905 = 3 5 127 samples), which no fast transform handles.
  const int block = num_frames * rows;
  s->spectra_re.assign(static_cast<size_t>(alphabet_size) * block, 0.0f);
  s->spectra_im.assign(static_cast<size_t>(alphabet_size) * block, 0.0f);
  {
    const int conv_size = NextFastEvenSize(frame_size + max_bin);
    const int chirp_size = std::max(frame_size, max_bin + 1);
    std::vector<std::complex<double>> chirp(chirp_size);
    const int64_t period = 2 * static_cast<int64_t>(n);
    for (int j = 0; j < chirp_size; ++j) {
      // j^2 mod 2N keeps the angle exact for long tokens.
      const int64_t phase = (static_cast<int64_t>(j) * j) % period;
      chirp[j] = std::polar(1.0, -kPi * static_cast<double>(phase) / n);
    }
    audio_dsp::ComplexFFTTransformer conv_transform(conv_size, false);
    std::vector<std::complex<float>> filter(conv_size,
                                            std::complex<float>(0.0f, 0.0f));
    for (int d = -(frame_size - 1); d <= max_bin; ++d) {
      filter[(d + conv_size) % conv_size] =
          std::complex<float>(std::conj(chirp[d < 0 ? -d : d]));
    }
    conv_transform.ForwardTransform(filter.data(), filter.data());
    std::vector<std::complex<float>> work(conv_size);
    for (int symbol = 0; symbol < alphabet_size; ++symbol) {
      const std::vector<float>& w = coder.GetSymbolWaveform(symbol);
      std::fill(work.begin(), work.end(), std::complex<float>(0.0f, 0.0f));
      for (int i = 0; i < frame_size; ++i) {
        work[i] = std::complex<float>(static_cast<double>(w[i]) * chirp[i]);
      }
      conv_transform.ForwardTransform(work.data(), work.data());
      for (int i = 0; i < conv_size; ++i) work[i] *= filter[i];
      conv_transform.InverseTransform(work.data(), work.data());
      const size_t offset = static_cast<size_t>(symbol) * block;
      for (int k = 0; k <= max_bin; ++k) {
        const std::complex<double> value =
            chirp[k] * std::complex<double>(work[k]) *
            (bin_weights[k] / conv_size);
        const size_t index = offset + (k % num_frames) * rows + k / num_frames;
        s->spectra_re[index] = static_cast<float>(value.real());
        s->spectra_im[index] = static_cast<float>(value.imag());
      }
    }
  }

  for (int i = 0; i < num_frames; ++i) {
    const double angle = -2.0 * kPi * i / num_frames;
    s->phase_re.push_back(static_cast<float>(std::cos(angle)));
    s->phase_im.push_back(static_cast<float>(std::sin(angle)));
  }

  // Output sample t sits at grid position t L / M; its weights depend on
  // the fraction (t L mod M) / M alone, which repeats every M / gcd(L, M)
  // samples, so each distinct fraction is weighed once.
  s->tap_start.resize(m);
  s->tap_weights.resize(static_cast<size_t>(m) * kKernelWidth);
  int64_t divisor = grid_size;
  for (int64_t b = m; b != 0;) {
    const int64_t r = divisor % b;
    divisor = b;
    b = r;
  }
  const int64_t cycle = m / divisor;
  for (int t = 0; t < m; ++t) {
    const int64_t scaled = static_cast<int64_t>(t) * grid_size;
    const int64_t first = scaled / m - kKernelWidth / 2 + 1;
    s->tap_start[t] =
        static_cast<int32_t>(((first % grid_size) + grid_size) % grid_size);
    float* weights = &s->tap_weights[static_cast<size_t>(t) * kKernelWidth];
    if (t >= cycle) {
      std::copy_n(weights - cycle * kKernelWidth, kKernelWidth, weights);
      continue;
    }
    const double fraction = static_cast<double>(scaled % m) / m;
    for (int i = 0; i < kKernelWidth; ++i) {
      weights[i] = static_cast<float>(
          kernel(fraction + static_cast<double>(kKernelWidth / 2 - 1 - i)));
    }
  }

  return s;
}

std::shared_ptr<const DsssEncoder::Synthesizer::Tables>
DsssEncoder::Synthesizer::Find(const SymbolWaveCoder& coder, int num_frames,
                               int output_size, bool upper_sideband_only) {
  struct Entry {
    std::vector<float> waveforms;  // the alphabet back to back
    float sample_rate;
    float carrier_frequency;
    int frame_size;
    int num_frames;
    int output_size;
    bool upper_sideband_only;
    std::shared_ptr<const Tables> tables;
  };
  // A few settings at a time: the tables of a 48 kHz token take ~2 MB.
  constexpr size_t kMaxEntries = 4;
  static std::mutex mutex;
  static std::deque<Entry> entries;  // most recently used first

  Entry key;
  key.waveforms.reserve(static_cast<size_t>(coder.alphabet_size()) *
                        coder.frame_size());
  for (int symbol = 0; symbol < coder.alphabet_size(); ++symbol) {
    const std::vector<float>& w = coder.GetSymbolWaveform(symbol);
    key.waveforms.insert(key.waveforms.end(), w.begin(), w.end());
  }
  key.sample_rate = coder.params().sample_rate;
  key.carrier_frequency = coder.carrier_frequency();
  key.frame_size = coder.frame_size();
  key.num_frames = num_frames;
  key.output_size = output_size;
  key.upper_sideband_only = upper_sideband_only;
  auto same = [&key](const Entry& e) {
    return e.frame_size == key.frame_size && e.num_frames == key.num_frames &&
           e.output_size == key.output_size &&
           e.upper_sideband_only == key.upper_sideband_only &&
           e.sample_rate == key.sample_rate &&
           e.carrier_frequency == key.carrier_frequency &&
           e.waveforms == key.waveforms;
  };
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (same(*it)) {
        Entry found = std::move(*it);
        entries.erase(it);
        entries.push_front(std::move(found));
        return entries.front().tables;
      }
    }
  }
  // Built outside the lock: another thread may build the same tables at
  // the same time, which only costs time.
  std::shared_ptr<const Tables> tables =
      Build(coder, num_frames, output_size, upper_sideband_only);
  if (tables == nullptr) return nullptr;
  key.tables = tables;
  std::lock_guard<std::mutex> lock(mutex);
  entries.push_front(std::move(key));
  if (entries.size() > kMaxEntries) entries.pop_back();
  return tables;
}

std::unique_ptr<DsssEncoder::Synthesizer> DsssEncoder::Synthesizer::Create(
    const SymbolWaveCoder& coder, int num_frames, int output_size,
    bool upper_sideband_only) {
  std::shared_ptr<const Tables> tables =
      Find(coder, num_frames, output_size, upper_sideband_only);
  if (tables == nullptr) return nullptr;
  std::unique_ptr<Synthesizer> s(new Synthesizer());
  const int grid_size = tables->grid_size;
  const size_t block = static_cast<size_t>(tables->num_frames) * tables->rows;
  {
    std::lock_guard<std::mutex> lock(tables->spare_mutex);
    if (!tables->spare.empty()) {
      s->grid_transform_ = std::move(tables->spare.back());
      tables->spare.pop_back();
    }
  }
  if (s->grid_transform_ == nullptr) {
    s->grid_transform_ =
        std::make_unique<audio_dsp::RealFFTTransformer>(grid_size, false);
  }
  s->tables_ = std::move(tables);
  s->sum_re_.resize(block);
  s->sum_im_.resize(block);
  s->grid_spectrum_.assign(grid_size / 2 + 1, std::complex<float>(0.0f, 0.0f));
  s->grid_.assign(grid_size + kKernelWidth, 0.0f);
  return s;
}

DsssEncoder::Synthesizer::~Synthesizer() {
  // A few kept: as many as encoders of one setting usually live at once.
  constexpr size_t kMaxSpare = 4;
  if (tables_ == nullptr || grid_transform_ == nullptr) return;
  std::lock_guard<std::mutex> lock(tables_->spare_mutex);
  if (tables_->spare.size() < kMaxSpare) {
    tables_->spare.push_back(std::move(grid_transform_));
  }
}

void DsssEncoder::Synthesizer::Synthesize(const int32_t* frame_symbols,
                                          float* output) const {
  const Tables& tables = *tables_;
  const int k_frames = tables.num_frames;
  const int rows = tables.rows;
  const size_t block = static_cast<size_t>(k_frames) * rows;
  float* sum_re = sum_re_.data();
  float* sum_im = sum_im_.data();

  // Frame 0 has phase 1 at every bin.
  std::copy_n(tables.spectra_re.data() + frame_symbols[0] * block, block, sum_re);
  std::copy_n(tables.spectra_im.data() + frame_symbols[0] * block, block, sum_im);
  for (int j = 1; j < k_frames; ++j) {
    const float* re = tables.spectra_re.data() + frame_symbols[j] * block;
    const float* im = tables.spectra_im.data() + frame_symbols[j] * block;
    for (int r = 0; r < k_frames; ++r) {
      const int phase = static_cast<int>((static_cast<int64_t>(r) * j) % k_frames);
      const float pr = tables.phase_re[phase];
      const float pi = tables.phase_im[phase];
      const float* a_re = re + static_cast<size_t>(r) * rows;
      const float* a_im = im + static_cast<size_t>(r) * rows;
      float* s_re = sum_re + static_cast<size_t>(r) * rows;
      float* s_im = sum_im + static_cast<size_t>(r) * rows;
      // Four bins a step (the same products and sums as one at a time).
      typedef float Float4 __attribute__((vector_size(16)));
      int q = 0;
      for (; q + 4 <= rows; q += 4) {
        Float4 xr, xi, yr, yi;
        std::memcpy(&xr, a_re + q, sizeof(xr));
        std::memcpy(&xi, a_im + q, sizeof(xi));
        std::memcpy(&yr, s_re + q, sizeof(yr));
        std::memcpy(&yi, s_im + q, sizeof(yi));
        yr += pr * xr - pi * xi;
        yi += pr * xi + pi * xr;
        std::memcpy(s_re + q, &yr, sizeof(yr));
        std::memcpy(s_im + q, &yi, sizeof(yi));
      }
      for (; q < rows; ++q) {
        s_re[q] += pr * a_re[q] - pi * a_im[q];
        s_im[q] += pr * a_im[q] + pi * a_re[q];
      }
    }
  }

  // Bins above max_bin stay zero from construction.
  std::complex<float>* bins = grid_spectrum_.data();
  for (int r = 0; r < k_frames; ++r) {
    for (int q = 0; q < rows; ++q) {
      const int k = q * k_frames + r;
      if (k > tables.max_bin) break;
      bins[k] = std::complex<float>(sum_re[static_cast<size_t>(r) * rows + q],
                                    sum_im[static_cast<size_t>(r) * rows + q]);
    }
  }
  float* grid = grid_.data();
  grid_transform_->InverseTransform(bins, grid);
  for (int i = 0; i < kKernelWidth; ++i) {
    grid[tables.grid_size + i] = grid[i % tables.grid_size];
  }

  const float* weights = tables.tap_weights.data();
  for (int t = 0; t < tables.output_size; ++t) {
    const float* g = grid + tables.tap_start[t];
    const float* w = weights + static_cast<size_t>(t) * kKernelWidth;
    float y = 0.0f;
    for (int i = 0; i < kKernelWidth; ++i) y += g[i] * w[i];
    output[t] = y;
  }
}

DsssEncoder::DsssEncoder(std::unique_ptr<SymbolWaveCoder> symbol_wave_coder,
                         const DsssEncoderParams& params)
    : symbol_wave_coder_(std::move(CHECK_NOTNULL(symbol_wave_coder))),
      params_(params) {
  CHECK_GT(params_.broadcast_sample_rate, 0.0);
  token_symbol_converter_ = std::make_unique<TokenSymbolConverter>(
      symbol_wave_coder_->params().bits_per_symbol);

  const SymbolWaveCoder& coder = *symbol_wave_coder_;
  const int64_t num_frames = 1 + static_cast<int64_t>(params_.symbols_in_token) +
                             (params_.use_parity_symbol ? 1 : 0);
  const int64_t input_size = num_frames * coder.frame_size();
  // The output length exactly as the whole-token resampling computes it.
  const float output_size_f = std::round(
      (params_.broadcast_sample_rate / coder.params().sample_rate) *
      static_cast<float>(input_size));
  resample_ = params_.upper_sideband_only ||
              static_cast<double>(output_size_f) !=
                  static_cast<double>(input_size);
  // Negative token sizes are refused by EncodeSymbols; sizes beyond the int
  // range could not be transformed at all. Both stay on the direct path.
  if (resample_ && params_.symbols_in_token >= 0 && output_size_f >= 1.0f &&
      input_size < (int64_t{1} << 28) && output_size_f < float(1 << 28)) {
    synthesizer_ = Synthesizer::Create(coder, static_cast<int>(num_frames),
                                       static_cast<int>(output_size_f),
                                       params_.upper_sideband_only);
  }
}

DsssEncoder::~DsssEncoder() = default;

bool DsssEncoder::Encode(const std::vector<uint8_t>& bytes,
                         std::vector<float>* samples) const {
  std::vector<int32_t> symbols;
  token_symbol_converter_->BytesToSymbols(bytes, &symbols);
  return EncodeSymbols(symbols, samples);
}

bool DsssEncoder::EncodeSymbols(const std::vector<int32_t>& symbols,
                                std::vector<float>* samples) const {
  if (static_cast<int64_t>(symbols.size()) != params_.symbols_in_token) {
    LOG(ERROR) << "EncodeSymbols() called with input of size "
               << symbols.size() << ", but expected "
               << params_.symbols_in_token << ".";
    return false;
  }
  if (samples == nullptr) {
    LOG(ERROR) << "EncodeSymbols() called with null output pointer.";
    return false;
  }
  const SymbolWaveCoder& coder = *symbol_wave_coder_;
  frame_symbols_.clear();
  frame_symbols_.push_back(coder.alphabet_size() - 1);
  frame_symbols_.insert(frame_symbols_.end(), symbols.begin(), symbols.end());
  if (params_.use_parity_symbol) {
    frame_symbols_.push_back(
        ComputeParitySymbol(coder.alphabet_size(), symbols));
  }

  if (synthesizer_ != nullptr) {
    // Same range checks as fetching the waveforms would make.
    for (int32_t symbol : frame_symbols_) coder.GetSymbolWaveform(symbol);
    samples->resize(synthesizer_->output_size());
    synthesizer_->Synthesize(frame_symbols_.data(), samples->data());
  } else {
    samples->clear();
    samples->reserve(frame_symbols_.size() * coder.frame_size());
    for (int32_t symbol : frame_symbols_) {
      const std::vector<float>& waveform = coder.GetSymbolWaveform(symbol);
      samples->insert(samples->end(), waveform.begin(), waveform.end());
    }
    if (resample_) ResampleDirectly(samples);
  }

  float peak = 0.0f;
  for (float sample : *samples) peak = std::max(peak, std::fabs(sample));
  if (peak > 0.0f) {
    const float scale = params_.max_amplitude / peak;
    for (float& sample : *samples) sample *= scale;
  }
  return true;
}

void DsssEncoder::ResampleDirectly(std::vector<float>* signal) const {
  const SymbolWaveCoder& coder = *symbol_wave_coder_;
  const float sample_rate = coder.params().sample_rate;
  if (params_.upper_sideband_only && !signal->empty()) {
    audio_dsp::HighPassFilter(*signal, coder.carrier_frequency(), sample_rate,
                              signal);
  }
  audio_dsp::SpectralResample(*signal, sample_rate,
                              params_.broadcast_sample_rate, signal);
}

bool DsssEncoder::MakeStartTransition(const std::vector<float>& samples,
                                      std::vector<float>* transition) const {
  if (samples.empty()) {
    LOG(ERROR) << "MakeStartTransition() called with empty input.";
    return false;
  }
  if (transition == nullptr) {
    LOG(ERROR) << "MakeStartTransition() called with null output pointer.";
    return false;
  }
  // Single precision on purpose: 44100 * 0.005f is 220.5 in float and rounds
  // up to 221.
  const float length =
      std::round(params_.broadcast_sample_rate * params_.transition_duration);
  // NaN and negative lengths give an empty transition.
  const float clamped = length > 0.0f ? length : 0.0f;
  if (clamped >= static_cast<float>(std::numeric_limits<int32_t>::max())) {
    LOG(ERROR) << "MakeStartTransition() called with a transition of "
               << length << " samples.";
    return false;
  }
  const int64_t n = static_cast<int64_t>(clamped);
  const int64_t size = static_cast<int64_t>(samples.size());
  transition->resize(n);
  if (n == 0) return true;
  const int64_t start = (size - 1) - ((n - 1) % size);
  const float denominator = static_cast<float>(n + 1);
  for (int64_t i = 0; i < n; ++i) {
    const float ramp = static_cast<float>(i + 1) / denominator;
    (*transition)[i] = samples[(start + i) % size] * ramp;
  }
  return true;
}

}  // namespace audio_ondelnet
