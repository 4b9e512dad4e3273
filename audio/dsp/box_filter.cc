#include "audio/dsp/box_filter.h"

#include <algorithm>
#include <cstddef>

#include "audio/dsp/logging.h"

namespace audio_dsp {

void BoxFilter(const float* input, int num_samples, int stride, int box_width,
               float* output) {
  CHECK(input);
  CHECK_GE(num_samples, 0);
  CHECK_GE(box_width, 1);
  CHECK(output);
  const int n = num_samples;
  const int after = (box_width - 1) / 2;  // samples after the centre
  const int before = box_width - after;   // the centre and those before it
  const ptrdiff_t s = stride;
  auto x = [input, s](int i) { return input[i * s]; };
  auto write = [output, s](int j, double total) {
    output[j * s] = static_cast<float>(total);
  };

  double total = 0.0;
  int j = 0;
  const int head = std::min(after, n);
  for (int i = 0; i < head; ++i) total += x(i);
  // The box grows at the front edge.
  for (const int end = std::min(n - after, before); j < end; ++j) {
    total += x(j + after);
    write(j, total);
  }
  if (n < box_width) {
    // The box spans the whole sequence here.
    for (const int end = std::min(before, n); j < end; ++j) write(j, total);
  } else {
    // Full box: one sample in, one out.
    for (const int end = n - after; j < end; ++j) {
      total += static_cast<double>(x(j + after)) -
               static_cast<double>(x(j - before));
      write(j, total);
    }
  }
  // The box shrinks at the back edge.
  for (; j < n; ++j) {
    total -= x(j - before);
    write(j, total);
  }
}

void PeriodicBoxFilter(const std::vector<float>& input, int period,
                       int inner_width, int outer_width,
                       bool allow_partial_period, std::vector<float>* output) {
  CHECK(output);
  CHECK_GE(period, 0);
  output->resize(input.size());
  const int size = static_cast<int>(input.size());
  if (size == 0) return;
  const int num_periods = period == 0 ? 0 : size / period;
  if (!allow_partial_period && size != num_periods * period) {
    LOG(FATAL) << "input of size " << size << " is not divisible by "
               << period;
  }
  std::vector<float> along(size, 0.0f);
  BoxFilter(input.data(), size, 1, inner_width, along.data());
  // Without a whole period there is nothing to smooth across periods.
  for (int phase = 0; num_periods > 0 && phase < period; ++phase) {
    BoxFilter(along.data() + phase, num_periods, period, outer_width,
              output->data() + phase);
  }
}

}  // namespace audio_dsp
