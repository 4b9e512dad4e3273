// Discrete Fourier transforms of any positive length on single-precision data.
//
// Conventions shared by every transformer here:
//  - Forward:  X[k] = sum_j x[j] * exp(-2*pi*i*j*k/n).
//  - Inverse:  x[j] = sum_k X[k] * exp(+2*pi*i*j*k/n).
//  Both directions are unnormalised; the only scaling is the optional 1/n
//  that a wrapper applies after its inverse transform (normalize_inverse).
//  The underlying kissfft float build never scales, so the 1/n convention is
//  owned here and nowhere else.
//  - A real transform of n samples has n / 2 + 1 bins (0 .. n/2).
//
// The implementation is chosen at construction (see ChooseRealFFTImplementation):
// lengths whose prime factors other than 2, 3 and 5 multiply to at most 25 go
// straight to kissfft; longer prime factors go through Bluestein's chirp-z
// algorithm on a 2-3-5-smooth kissfft length m >= 2n - 1.
//
// Thread safety: a transformer is built once and then only read, but the
// kissfft real configuration holds scratch space that every call writes, so
// one transformer object serves one thread at a time.
#ifndef AUDIO_DSP_FFT_TRANSFORMER_H_
#define AUDIO_DSP_FFT_TRANSFORMER_H_

#include <complex>
#include <memory>
#include <vector>

namespace audio_dsp {

// Complex transform of a fixed length n: n complex values in, n out.
class ComplexFFTTransformerImpl {
 public:
  virtual ~ComplexFFTTransformerImpl() = default;
  // The transform length n (> 0).
  virtual int GetSize() const = 0;
  // Unnormalised forward transform; input and output hold n values each.
  virtual void ForwardTransform(const std::complex<float>* input,
                                std::complex<float>* output) const = 0;
  // Unnormalised inverse transform; input and output hold n values each.
  virtual void InverseTransform(const std::complex<float>* input,
                                std::complex<float>* output) const = 0;
};

// Real transform of a fixed length n: n reals to n / 2 + 1 bins and back.
class RealFFTTransformerImpl {
 public:
  virtual ~RealFFTTransformerImpl() = default;
  // The transform length n (> 0).
  virtual int GetSize() const = 0;
  // Unnormalised forward transform: n reals in, n / 2 + 1 bins out.
  virtual void ForwardTransform(const float* input,
                                std::complex<float>* output) const = 0;
  // Unnormalised inverse transform: n / 2 + 1 bins in, n reals out. The
  // imaginary part of bin 0 (and of bin n/2 for even n) has no effect.
  virtual void InverseTransform(const std::complex<float>* input,
                                float* output) const = 0;
};

// The implementation families a wrapper may pick.
enum class FFTImplementation {
  kKissComplex,              // kissfft complex transform of length n
  kKissReal,                 // kissfft half-length real transform (even n)
  kBluesteinComplex,         // chirp-z over a kissfft transform of length m
  kComplexBackendKiss,       // real transform through kKissComplex
  kComplexBackendBluestein,  // real transform through kBluesteinComplex
};

// The implementation a RealFFTTransformer / ComplexFFTTransformer of length
// `size` (> 0) uses. Strip every factor 2, then 3, then 5 from size; a
// remainder of at most 25 means kissfft handles the length well.
FFTImplementation ChooseRealFFTImplementation(int size);
FFTImplementation ChooseComplexFFTImplementation(int size);

// Length of the inner kissfft transform of a Bluestein transform of length n:
// the smallest 2-3-5-smooth integer >= 2n - 1.
int BluesteinConvolutionSize(int size);

// Real-data transform of one fixed length.
class RealFFTTransformer {
 public:
  // size: transform length n, > 0 (fatal check). normalize_inverse: scale the
  // inverse transform's output by 1/n, so that inverse(forward(x)) == x.
  RealFFTTransformer(int size, bool normalize_inverse);
  ~RealFFTTransformer();
  RealFFTTransformer(const RealFFTTransformer&) = delete;
  RealFFTTransformer& operator=(const RealFFTTransformer&) = delete;

  // n.
  int GetSize() const;
  // n / 2 + 1, the number of bins of the spectrum.
  int GetTransformedSize() const;

  // input.size() must be n; output is resized to n / 2 + 1. Never scaled.
  void ForwardTransform(const std::vector<float>& input,
                        std::vector<std::complex<float>>* output) const;
  // input: n floats; output: room for n / 2 + 1 bins. Never scaled.
  void ForwardTransform(const float* input, std::complex<float>* output) const;

  // input.size() must be n / 2 + 1; output is resized to n.
  void InverseTransform(const std::vector<std::complex<float>>& input,
                        std::vector<float>* output) const;
  // input: n / 2 + 1 bins; output: room for n floats.
  void InverseTransform(const std::complex<float>* input, float* output) const;

 private:
  std::unique_ptr<RealFFTTransformerImpl> impl_;  // chosen at construction
  bool normalize_inverse_;                        // scale inverse by 1/n
};

// Complex-data transform of one fixed length.
class ComplexFFTTransformer {
 public:
  // size: transform length n, > 0 (fatal check). normalize_inverse: scale the
  // inverse transform's output by 1/n.
  ComplexFFTTransformer(int size, bool normalize_inverse);
  ~ComplexFFTTransformer();
  ComplexFFTTransformer(const ComplexFFTTransformer&) = delete;
  ComplexFFTTransformer& operator=(const ComplexFFTTransformer&) = delete;

  // n.
  int GetSize() const;

  // Unnormalised forward transform. input.size() must be n; output is
  // resized to n.
  void ForwardTransform(const std::vector<std::complex<float>>& input,
                        std::vector<std::complex<float>>* output) const;
  // input and output: n values each (may be the same array).
  void ForwardTransform(const std::complex<float>* input,
                        std::complex<float>* output) const;

  // input.size() must be n; output is resized to n.
  void InverseTransform(const std::vector<std::complex<float>>& input,
                        std::vector<std::complex<float>>* output) const;
  // input and output: n values each (may be the same array).
  void InverseTransform(const std::complex<float>* input,
                        std::complex<float>* output) const;

 private:
  std::unique_ptr<ComplexFFTTransformerImpl> impl_;  // chosen at construction
  bool normalize_inverse_;                           // scale inverse by 1/n
};

}  // namespace audio_dsp

#endif  // AUDIO_DSP_FFT_TRANSFORMER_H_
