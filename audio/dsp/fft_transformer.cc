#include "audio/dsp/fft_transformer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include <kissfft/kiss_fft.h>
#include <kissfft/kiss_fftr.h>

#include "audio/dsp/logging.h"

namespace audio_dsp {
namespace {

using Complex = std::complex<float>;

constexpr double kPi = 3.14159265358979323846;

// std::complex<float> and kiss_fft_cpx are both two floats, real part first.
static_assert(sizeof(kiss_fft_cpx) == sizeof(Complex),
              "kiss_fft_cpx must be layout-compatible with complex<float>");

const kiss_fft_cpx* AsKiss(const Complex* values) {
  return reinterpret_cast<const kiss_fft_cpx*>(values);
}
kiss_fft_cpx* AsKiss(Complex* values) {
  return reinterpret_cast<kiss_fft_cpx*>(values);
}

// What is left of size after removing every factor 2, 3 and 5.
int RemainderAfterSmallFactors(int size) {
  CHECK_GT(size, 0);
  int remainder = size;
  while (remainder % 2 == 0) remainder /= 2;
  while (remainder % 3 == 0) remainder /= 3;
  while (remainder % 5 == 0) remainder /= 5;
  return remainder;
}

// Largest remainder that kissfft's generic butterflies handle fast enough.
constexpr int kMaxKissRemainder = 25;

class KissComplexFFTTransformerImpl : public ComplexFFTTransformerImpl {
 public:
  explicit KissComplexFFTTransformerImpl(int size)
      : size_(size),
        forward_(CHECK_NOTNULL(kiss_fft_alloc(size, 0, nullptr, nullptr))),
        inverse_(CHECK_NOTNULL(kiss_fft_alloc(size, 1, nullptr, nullptr))) {}
  ~KissComplexFFTTransformerImpl() override {
    free(forward_);
    free(inverse_);
  }
  KissComplexFFTTransformerImpl(const KissComplexFFTTransformerImpl&) = delete;
  KissComplexFFTTransformerImpl& operator=(
      const KissComplexFFTTransformerImpl&) = delete;

  int GetSize() const override { return size_; }
  void ForwardTransform(const Complex* input, Complex* output) const override {
    kiss_fft(forward_, AsKiss(input), AsKiss(output));
  }
  void InverseTransform(const Complex* input, Complex* output) const override {
    kiss_fft(inverse_, AsKiss(input), AsKiss(output));
  }

 private:
  int32_t size_;          // transform length n
  kiss_fft_cfg forward_;  // owned, released with free
  kiss_fft_cfg inverse_;  // owned, released with free
};

// Only for even sizes: kissfft's real transform runs a complex transform of
// half the length.
class KissRealFFTTransformerImpl : public RealFFTTransformerImpl {
 public:
  explicit KissRealFFTTransformerImpl(int size)
      : size_(size),
        forward_(CHECK_NOTNULL(kiss_fftr_alloc(size, 0, nullptr, nullptr))),
        inverse_(CHECK_NOTNULL(kiss_fftr_alloc(size, 1, nullptr, nullptr))) {}
  ~KissRealFFTTransformerImpl() override {
    free(forward_);
    free(inverse_);
  }
  KissRealFFTTransformerImpl(const KissRealFFTTransformerImpl&) = delete;
  KissRealFFTTransformerImpl& operator=(const KissRealFFTTransformerImpl&) =
      delete;

  int GetSize() const override { return size_; }
  void ForwardTransform(const float* input, Complex* output) const override {
    kiss_fftr(forward_, input, AsKiss(output));
  }
  void InverseTransform(const Complex* input, float* output) const override {
    kiss_fftri(inverse_, AsKiss(input), output);
  }

 private:
  int32_t size_;           // transform length n (even)
  kiss_fftr_cfg forward_;  // owned, released with free; holds scratch space
  kiss_fftr_cfg inverse_;  // owned, released with free; holds scratch space
};

// y[k] = x[k] * exp(i*sign*pi*k^2/n) for k < n, with the phasors formed by
// the recursion z_k = z_(k-1) * u_(k-1), u_k = u_(k-1) * w^2 in double.
void MultiplyByChirp(const Complex* x, int n, double sign, Complex* y) {
  const std::complex<double> w = std::polar(1.0, sign * kPi / n);
  const std::complex<double> w_squared = w * w;
  std::complex<double> z(1.0, 0.0);
  std::complex<double> u = w;
  y[0] = x[0];
  for (int k = 1; k < n; ++k) {
    z *= u;
    u *= w_squared;
    y[k] = x[k] * Complex(z);
  }
}

// Bluestein's chirp-z transform: a length-n DFT as a circular convolution of
// length m = BluesteinConvolutionSize(n), done with kissfft.
class BluesteinComplexFFTTransformerImpl : public ComplexFFTTransformerImpl {
 public:
  explicit BluesteinComplexFFTTransformerImpl(int size)
      : size_(size), convolution_fft_(BluesteinConvolutionSize(size)) {
    const int m = convolution_fft_.GetSize();
    // h[k] = exp(i*pi*k^2/n), wrapped around so the circular convolution of
    // length m sees it at offsets -(n-1) .. n-1.
    std::vector<Complex> h(m, Complex(0.0f, 0.0f));
    const std::vector<Complex> ones(size, Complex(1.0f, 0.0f));
    MultiplyByChirp(ones.data(), size, 1.0, h.data());
    for (int k = 1; k < size; ++k) h[m - k] = h[k];
    // The 1/m here cancels the gain m of the unnormalised length-m pair.
    const float m_float = static_cast<float>(m);
    output_chirp_.resize(size);
    output_chirp_[0] = Complex(1.0f / m_float, 0.0f);
    for (int k = 1; k < size; ++k) {
      output_chirp_[k] = Complex(h[k].real() / m_float, -h[k].imag() / m_float);
    }
    chirp_spectrum_.resize(m);
    convolution_fft_.ForwardTransform(h.data(), chirp_spectrum_.data());
  }

  int GetSize() const override { return size_; }

  void ForwardTransform(const Complex* input, Complex* output) const override {
    Transform(input, /*inverse=*/false, output);
  }
  void InverseTransform(const Complex* input, Complex* output) const override {
    Transform(input, /*inverse=*/true, output);
  }

 private:
  // The inverse convolves with conj(h), whose spectrum is conj(H[-k]), and
  // ends with conj(output_chirp_).
  void Transform(const Complex* input, bool inverse, Complex* output) const {
    const int m = convolution_fft_.GetSize();
    std::vector<Complex> chirped(m, Complex(0.0f, 0.0f));
    MultiplyByChirp(input, size_, inverse ? 1.0 : -1.0, chirped.data());
    std::vector<Complex> spectrum(m);
    convolution_fft_.ForwardTransform(chirped.data(), spectrum.data());
    if (inverse) {
      spectrum[0] *= std::conj(chirp_spectrum_[0]);
      for (int k = 1; k < m; ++k) {
        spectrum[k] *= std::conj(chirp_spectrum_[m - k]);
      }
    } else {
      for (int k = 0; k < m; ++k) spectrum[k] *= chirp_spectrum_[k];
    }
    std::vector<Complex> convolved(m);
    convolution_fft_.InverseTransform(spectrum.data(), convolved.data());
    for (int k = 0; k < size_; ++k) {
      const Complex chirp =
          inverse ? std::conj(output_chirp_[k]) : output_chirp_[k];
      output[k] = chirp * convolved[k];
    }
  }

  int32_t size_;                        // transform length n
  std::vector<Complex> chirp_spectrum_;  // m bins: length-m transform of h
  std::vector<Complex> output_chirp_;    // n values: exp(-i*pi*k^2/n) / m
  KissComplexFFTTransformerImpl convolution_fft_;  // length m
};

// Completes the n / 2 + 1 bins of a real signal's spectrum to all n bins by
// Hermitian symmetry (bin n/2 of an even n appears once).
void ExtendHermitianSpectrum(int size, std::vector<Complex>* spectrum) {
  CHECK_EQ(size / 2 + 1, spectrum->size());
  spectrum->reserve(size);
  const int last = (size % 2 == 0) ? size / 2 + 1 - 2 : size / 2 + 1 - 1;
  for (int i = last; i >= 1; --i) {
    spectrum->push_back(std::conj((*spectrum)[i]));
  }
}

// A real transform run as a complex transform of the same length; used for
// odd lengths and for Bluestein lengths.
class ComplexBackendRealFFTTransformerImpl : public RealFFTTransformerImpl {
 public:
  explicit ComplexBackendRealFFTTransformerImpl(
      std::unique_ptr<ComplexFFTTransformerImpl> backend)
      : backend_(std::move(backend)) {}

  int GetSize() const override { return backend_->GetSize(); }

  void ForwardTransform(const float* input, Complex* output) const override {
    const int size = GetSize();
    std::vector<Complex> signal(size);
    for (int j = 0; j < size; ++j) signal[j] = Complex(input[j], 0.0f);
    std::vector<Complex> spectrum(size);
    backend_->ForwardTransform(signal.data(), spectrum.data());
    for (int k = 0; k < size / 2 + 1; ++k) output[k] = spectrum[k];
  }

  void InverseTransform(const Complex* input, float* output) const override {
    const int size = GetSize();
    std::vector<Complex> spectrum(input, input + size / 2 + 1);
    ExtendHermitianSpectrum(size, &spectrum);
    std::vector<Complex> signal(size);
    backend_->InverseTransform(spectrum.data(), signal.data());
    for (int j = 0; j < size; ++j) output[j] = signal[j].real();
  }

 private:
  std::unique_ptr<ComplexFFTTransformerImpl> backend_;  // length n
};

// Multiplies n values by 1/n, the reciprocal formed once in single precision.
template <typename T>
void ScaleByReciprocalOfSize(int size, T* values) {
  const float scale = 1.0f / size;
  for (int j = 0; j < size; ++j) values[j] *= scale;
}

std::unique_ptr<ComplexFFTTransformerImpl> MakeComplexImpl(int size) {
  if (ChooseComplexFFTImplementation(size) ==
      FFTImplementation::kBluesteinComplex) {
    return std::make_unique<BluesteinComplexFFTTransformerImpl>(size);
  }
  return std::make_unique<KissComplexFFTTransformerImpl>(size);
}

std::unique_ptr<RealFFTTransformerImpl> MakeRealImpl(int size) {
  switch (ChooseRealFFTImplementation(size)) {
    case FFTImplementation::kKissReal:
      return std::make_unique<KissRealFFTTransformerImpl>(size);
    case FFTImplementation::kComplexBackendKiss:
      return std::make_unique<ComplexBackendRealFFTTransformerImpl>(
          std::make_unique<KissComplexFFTTransformerImpl>(size));
    default:
      return std::make_unique<ComplexBackendRealFFTTransformerImpl>(
          std::make_unique<BluesteinComplexFFTTransformerImpl>(size));
  }
}

}  // namespace

FFTImplementation ChooseRealFFTImplementation(int size) {
  if (RemainderAfterSmallFactors(size) <= kMaxKissRemainder) {
    return size % 2 == 0 ? FFTImplementation::kKissReal
                         : FFTImplementation::kComplexBackendKiss;
  }
  return FFTImplementation::kComplexBackendBluestein;
}

FFTImplementation ChooseComplexFFTImplementation(int size) {
  return RemainderAfterSmallFactors(size) <= kMaxKissRemainder
             ? FFTImplementation::kKissComplex
             : FFTImplementation::kBluesteinComplex;
}

int BluesteinConvolutionSize(int size) {
  CHECK_GT(size, 0);
  return kiss_fft_next_fast_size(2 * size - 1);
}

RealFFTTransformer::RealFFTTransformer(int size, bool normalize_inverse)
    : normalize_inverse_(normalize_inverse) {
  CHECK_GT(size, 0);
  impl_ = MakeRealImpl(size);
}

RealFFTTransformer::~RealFFTTransformer() = default;

int RealFFTTransformer::GetSize() const { return impl_->GetSize(); }

int RealFFTTransformer::GetTransformedSize() const {
  return GetSize() / 2 + 1;
}

void RealFFTTransformer::ForwardTransform(
    const std::vector<float>& input,
    std::vector<std::complex<float>>* output) const {
  CHECK_EQ(input.size(), GetSize());
  CHECK(output);
  output->resize(GetTransformedSize());
  ForwardTransform(input.data(), output->data());
}

void RealFFTTransformer::ForwardTransform(const float* input,
                                          std::complex<float>* output) const {
  CHECK(input);
  CHECK(output);
  impl_->ForwardTransform(input, output);
}

void RealFFTTransformer::InverseTransform(
    const std::vector<std::complex<float>>& input,
    std::vector<float>* output) const {
  CHECK_EQ(input.size(), GetTransformedSize());
  CHECK(output);
  output->resize(GetSize());
  InverseTransform(input.data(), output->data());
}

void RealFFTTransformer::InverseTransform(const std::complex<float>* input,
                                          float* output) const {
  CHECK(input);
  CHECK(output);
  impl_->InverseTransform(input, output);
  if (normalize_inverse_) ScaleByReciprocalOfSize(GetSize(), output);
}

ComplexFFTTransformer::ComplexFFTTransformer(int size, bool normalize_inverse)
    : normalize_inverse_(normalize_inverse) {
  CHECK_GT(size, 0);
  impl_ = MakeComplexImpl(size);
}

ComplexFFTTransformer::~ComplexFFTTransformer() = default;

int ComplexFFTTransformer::GetSize() const { return impl_->GetSize(); }

void ComplexFFTTransformer::ForwardTransform(
    const std::vector<std::complex<float>>& input,
    std::vector<std::complex<float>>* output) const {
  CHECK_EQ(input.size(), GetSize());
  CHECK(output);
  output->resize(input.size());
  ForwardTransform(input.data(), output->data());
}

void ComplexFFTTransformer::ForwardTransform(
    const std::complex<float>* input, std::complex<float>* output) const {
  CHECK(input);
  CHECK(output);
  impl_->ForwardTransform(input, output);
}

void ComplexFFTTransformer::InverseTransform(
    const std::vector<std::complex<float>>& input,
    std::vector<std::complex<float>>* output) const {
  CHECK_EQ(input.size(), GetSize());
  CHECK(output);
  output->resize(input.size());
  InverseTransform(input.data(), output->data());
}

void ComplexFFTTransformer::InverseTransform(
    const std::complex<float>* input, std::complex<float>* output) const {
  CHECK(input);
  CHECK(output);
  impl_->InverseTransform(input, output);
  if (normalize_inverse_) ScaleByReciprocalOfSize(GetSize(), output);
}

}  // namespace audio_dsp
