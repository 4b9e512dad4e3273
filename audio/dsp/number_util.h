// Small numeric tools: best rational approximation under a denominator bound
// (sample-rate ratios for the rational-factor resampler), and two
// enumerators: k-subsets of {0, ..., n-1} and mixed-radix digit vectors.
#ifndef AUDIO_DSP_NUMBER_UTIL_H_
#define AUDIO_DSP_NUMBER_UTIL_H_

#include <utility>
#include <vector>

namespace audio_dsp {

// The fraction closest to `value` whose denominator is at most
// `max_denominator`, found from the continued fraction of value with its
// semiconvergents (at most 18 expansion steps). Returns (numerator,
// denominator), denominator >= 1; a negative value gives a negative
// numerator. Fatal checks: value finite, floor(value) representable as an
// int, max_denominator > 0. Where a closer fraction's numerator would not
// fit in an int, the last fraction that fits is returned.
std::pair<int, int> RationalApproximation(double value, int max_denominator);

// Visits every k-element subset of {0, ..., n-1} in lexicographic order, each
// as an increasing index vector:
//   for (Combinations c(n, k); !c.Done(); c.Next()) Use(c.indices());
class Combinations {
 public:
  // k >= 0 (fatal check). Done() at once when k > n; k == 0 yields one empty
  // subset.
  Combinations(int n, int k);

  // True once every subset has been visited.
  bool Done() const { return done_; }
  // Advances to the next subset; after the last one Done() becomes true.
  // Calling it when already done only logs an error.
  void Next();
  // The current subset, k increasing indices; meaningless once Done().
  const std::vector<int>& indices() const { return indices_; }

 private:
  int n_;                     // size of the index set
  int k_;                     // subset size
  std::vector<int> indices_;  // current subset, increasing
  bool done_;                 // enumeration exhausted
};

// Counts through every digit vector of a mixed-radix number, position 0
// changing fastest: radices {2, 3} give (0,0), (1,0), (0,1), (1,1), (0,2),
// (1,2).
class MixedRadixCounter {
 public:
  // Done() at once when radices is empty or any radix is <= 0.
  explicit MixedRadixCounter(const std::vector<int>& radices);

  bool Done() const { return done_; }
  // Counts up by one; after the last vector Done() becomes true and the
  // digits are all 0 again. Does nothing when already done.
  void Next();
  const std::vector<int>& digits() const { return digits_; }
  const std::vector<int>& radices() const { return radices_; }

  // Equal when both are done, or neither is and radices and digits match.
  bool operator==(const MixedRadixCounter& other) const;
  bool operator!=(const MixedRadixCounter& other) const {
    return !(*this == other);
  }

 private:
  std::vector<int> radices_;  // radix of each position, position 0 first
  std::vector<int> digits_;   // current digits, digits_[i] < radices_[i]
  bool done_;                 // every vector visited
};

}  // namespace audio_dsp

#endif  // AUDIO_DSP_NUMBER_UTIL_H_
