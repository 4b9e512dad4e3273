#include "audio/dsp/box_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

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

namespace {

// Two doubles in one vector register (SSE2, NEON); the compiler turns
// arithmetic on them into one instruction per operation.
typedef double Vec2d __attribute__((vector_size(16)));
typedef float Vec2f __attribute__((vector_size(8)));

inline Vec2d LoadAsDouble(const float* p) {
  Vec2f v;
  std::memcpy(&v, p, sizeof(v));
  return __builtin_convertvector(v, Vec2d);
}

inline void StoreAsFloat(float* p, Vec2d v) {
  const Vec2f f = __builtin_convertvector(v, Vec2f);
  std::memcpy(p, &f, sizeof(f));
}

// One step of the running totals of every column: totals[i] += in[i] (when
// |in| is given), -= out[i] (when |out| is given), with both terms as
// BoxFilter forms them; then each total is written to row[i] as float.
void StepColumns(const float* in, const float* out, ptrdiff_t length,
                 double* totals, float* row) {
  ptrdiff_t i = 0;
  for (; i + 2 <= length; i += 2) {
    Vec2d total;
    std::memcpy(&total, totals + i, sizeof(total));
    if (in != nullptr && out != nullptr) {
      total += LoadAsDouble(in + i) - LoadAsDouble(out + i);
    } else if (in != nullptr) {
      total += LoadAsDouble(in + i);
    } else if (out != nullptr) {
      total -= LoadAsDouble(out + i);
    }
    std::memcpy(totals + i, &total, sizeof(total));
    if (row != nullptr) StoreAsFloat(row + i, total);
  }
  for (; i < length; ++i) {
    if (in != nullptr && out != nullptr) {
      totals[i] += static_cast<double>(in[i]) - static_cast<double>(out[i]);
    } else if (in != nullptr) {
      totals[i] += in[i];
    } else if (out != nullptr) {
      totals[i] -= out[i];
    }
    if (row != nullptr) row[i] = static_cast<float>(totals[i]);
  }
}

// BoxFilter(input + i, num_rows, row_length, box_width, output + i) for every
// column i < row_length at once: the same running totals, one per column,
// with the same additions in the same order, but walking the rows in storage
// order so that the per-column work vectorises. |totals| is scratch space of
// row_length values.
void BoxFilterColumns(const float* input, int num_rows, int row_length,
                      int box_width, double* totals, float* output) {
  CHECK_GE(box_width, 1);
  const int n = num_rows;
  const int after = (box_width - 1) / 2;  // rows after the centre
  const int before = box_width - after;   // the centre and those before it
  const ptrdiff_t length = row_length;
  auto in = [input, length](int r) { return input + r * length; };
  auto out = [output, length](int r) { return output + r * length; };

  std::fill(totals, totals + length, 0.0);
  int j = 0;
  const int head = std::min(after, n);
  for (int r = 0; r < head; ++r) {
    StepColumns(in(r), nullptr, length, totals, nullptr);
  }
  // The box grows at the front edge.
  for (const int end = std::min(n - after, before); j < end; ++j) {
    StepColumns(in(j + after), nullptr, length, totals, out(j));
  }
  if (n < box_width) {
    // The box spans all rows here.
    for (const int end = std::min(before, n); j < end; ++j) {
      StepColumns(nullptr, nullptr, length, totals, out(j));
    }
  } else {
    // Full box: one row in, one out.
    for (const int end = n - after; j < end; ++j) {
      StepColumns(in(j + after), in(j - before), length, totals, out(j));
    }
  }
  // The box shrinks at the back edge.
  for (; j < n; ++j) {
    StepColumns(nullptr, in(j - before), length, totals, out(j));
  }
}

}  // namespace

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
  if (num_periods == 0) return;
  // Every phase is filtered across the periods; all phases advance together.
  std::vector<double> totals(period);
  BoxFilterColumns(along.data(), num_periods, period, outer_width,
                   totals.data(), output->data());
}

}  // namespace audio_dsp
