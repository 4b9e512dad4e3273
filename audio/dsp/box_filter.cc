#include "audio/dsp/box_filter.h"

#include <algorithm>
#include <cstddef>

#include "audio/dsp/logging.h"

// Compiles the column kernel once per instruction set (see audio/dsp/simd.h).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "audio/dsp/box_filter.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace audio_dsp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One step of the running totals of every column: totals[i] += in[i] (when
// |in| is given), -= out[i] (when |out| is given), with both terms as
// BoxFilter forms them (in double); then each total is written to row[i] as
// float. Each lane does what the scalar loop does for its column, so every
// vector width gives the same bits.
void StepColumnsKernel(const float* in, const float* out, ptrdiff_t length,
                       double* totals, float* row) {
  ptrdiff_t i = 0;
#if HWY_HAVE_FLOAT64
  const hn::ScalableTag<double> d;
  const hn::Rebind<float, decltype(d)> df;
  const ptrdiff_t lanes = static_cast<ptrdiff_t>(hn::Lanes(d));
  for (; i + lanes <= length; i += lanes) {
    auto total = hn::LoadU(d, totals + i);
    if (in != nullptr && out != nullptr) {
      total = hn::Add(total, hn::Sub(hn::PromoteTo(d, hn::LoadU(df, in + i)),
                                     hn::PromoteTo(d, hn::LoadU(df, out + i))));
    } else if (in != nullptr) {
      total = hn::Add(total, hn::PromoteTo(d, hn::LoadU(df, in + i)));
    } else if (out != nullptr) {
      total = hn::Sub(total, hn::PromoteTo(d, hn::LoadU(df, out + i)));
    }
    hn::StoreU(total, d, totals + i);
    if (row != nullptr) hn::StoreU(hn::DemoteTo(df, total), df, row + i);
  }
#endif  // HWY_HAVE_FLOAT64: units without double lanes (ARMv7) run the loop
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

}  // namespace HWY_NAMESPACE
}  // namespace audio_dsp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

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

  if (box_width == 1) {
    // The box of one sample is the sample (the running total could only
    // round it).
    for (int j = 0; j < n; ++j) output[j * s] = x(j);
    return;
  }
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

HWY_EXPORT(StepColumnsKernel);

void StepColumns(const float* in, const float* out, ptrdiff_t length,
                 double* totals, float* row) {
  HWY_DYNAMIC_DISPATCH(StepColumnsKernel)(in, out, length, totals, row);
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
  // Without a whole period there is nothing to smooth across periods.
  if (num_periods == 0) return;
  std::vector<double> totals(period);
  if (inner_width == 1 && output != &input) {
    // A box of one sample along the signal is the signal itself.
    BoxFilterColumns(input.data(), num_periods, period, outer_width,
                     totals.data(), output->data());
    return;
  }
  std::vector<float> along(size);
  BoxFilter(input.data(), size, 1, inner_width, along.data());
  // Every phase is filtered across the periods; all phases advance together.
  BoxFilterColumns(along.data(), num_periods, period, outer_width,
                   totals.data(), output->data());
}

void PeriodicBoxFilter(const float* input, int size, int period,
                       int inner_width, int outer_width, float* output,
                       std::vector<float>* along, std::vector<double>* totals) {
  CHECK_GE(size, 0);
  // An empty history may come as null pointers.
  if (size == 0) return;
  CHECK(input);
  CHECK(output);
  CHECK(along);
  CHECK(totals);
  CHECK_GE(period, 0);
  const int num_periods = period == 0 ? 0 : size / period;
  const int whole = num_periods * period;
  // The partial period (all of it without a whole one) stays unfiltered.
  std::copy(input + whole, input + size, output + whole);
  if (num_periods == 0) return;
  totals->resize(period);
  const float* rows = input;
  if (inner_width != 1) {
    along->resize(size);
    BoxFilter(input, size, 1, inner_width, along->data());
    rows = along->data();
  }
  BoxFilterColumns(rows, num_periods, period, outer_width, totals->data(),
                   output);
}

}  // namespace audio_dsp
#endif  // HWY_ONCE
