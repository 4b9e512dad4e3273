#include "audio/dsp/number_util.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "audio/dsp/logging.h"

namespace audio_dsp {
namespace {

// True when a numerator computed in 64 bits still fits the int result.
bool FitsInt(int64_t value) {
  return value >= std::numeric_limits<int>::min() &&
         value <= std::numeric_limits<int>::max();
}

}  // namespace

std::pair<int, int> RationalApproximation(double value, int max_denominator) {
  using std::isfinite;
  CHECK(isfinite(value));
  CHECK_GT(max_denominator, 0);
  const double whole = std::floor(value);
  constexpr double kLowestNumerator = std::numeric_limits<int>::min();
  constexpr double kHighestNumerator = std::numeric_limits<int>::max();
  CHECK(whole >= kLowestNumerator && whole <= kHighestNumerator);

  // Convergent h/k and its predecessor hp/kp. Denominators stay within
  // max_denominator by construction; numerators are formed in 64 bits and a
  // candidate whose numerator would not fit an int is not taken.
  int a = static_cast<int>(whole);
  int h = a, k = 1;
  int hp = 1, kp = 0;
  double x = value;
  constexpr int kMaxSteps = 18;
  for (int step = 0; step < kMaxSteps; ++step) {
    x -= a;
    if (std::fabs(x) < 1e-9) return {h, k};  // the expansion terminated
    x = 1.0 / x;
    a = static_cast<int>(std::floor(x));
    const int q = (max_denominator - kp) / k;
    if (a <= q) {
      const int64_t next_h = int64_t{a} * h + hp;
      if (!FitsInt(next_h)) return {h, k};
      const int next_k = a * k + kp;
      hp = h;
      kp = k;
      h = static_cast<int>(next_h);
      k = next_k;
      continue;
    }
    // a > q: the best admissible fraction is either h/k or the
    // semiconvergent (q*h + hp) / (q*k + kp).
    const int64_t semi_h64 = int64_t{q} * h + hp;
    const int semi_k = q * k + kp;
    const int half = (a + 1) / 2;
    if (q < half || !FitsInt(semi_h64)) return {h, k};
    const int semi_h = static_cast<int>(semi_h64);
    if (q > half || a % 2 != 0) return {semi_h, semi_k};
    const double semi_error =
        std::fabs(value - static_cast<double>(semi_h) / semi_k);
    const double error = std::fabs(value - static_cast<double>(h) / k);
    if (semi_error < error) return {semi_h, semi_k};
    return {h, k};
  }
  return {h, k};
}

Combinations::Combinations(int n, int k) : n_(n), k_(k), done_(k > n) {
  CHECK_GE(k, 0);
  indices_.resize(k);
  for (int i = 0; i < k; ++i) indices_[i] = i;
}

void Combinations::Next() {
  if (done_) {
    LOG(ERROR) << "Next() called when already done.";
    return;
  }
  for (int i = k_ - 1; i >= 0; --i) {
    ++indices_[i];
    if (indices_[i] <= n_ - k_ + i) {
      for (int j = i + 1; j < k_; ++j) indices_[j] = indices_[j - 1] + 1;
      return;
    }
  }
  done_ = true;
}

MixedRadixCounter::MixedRadixCounter(const std::vector<int>& radices)
    : radices_(radices), digits_(radices.size(), 0), done_(radices.empty()) {
  for (int radix : radices_) {
    if (radix <= 0) done_ = true;
  }
}

void MixedRadixCounter::Next() {
  if (done_) return;
  for (size_t i = 0; i < digits_.size(); ++i) {
    if (++digits_[i] < radices_[i]) return;
    digits_[i] = 0;
  }
  done_ = true;
}

bool MixedRadixCounter::operator==(const MixedRadixCounter& other) const {
  if (done_ || other.done_) return done_ && other.done_;
  return radices_ == other.radices_ && digits_ == other.digits_;
}

}  // namespace audio_dsp
