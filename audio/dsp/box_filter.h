// Running-sum (box) filters. They compute sums, not means: a constant input v
// with a box of width w gives w * v away from the edges.
#ifndef AUDIO_DSP_BOX_FILTER_H_
#define AUDIO_DSP_BOX_FILTER_H_

#include <vector>

namespace audio_dsp {

// Replaces each of |num_samples| (>= 0) strided samples by the sum of the
// |box_width| (>= 1) samples centred on it: (box_width - 1) / 2 samples after
// it and the rest before it (for an even width the box reaches one sample
// further back than forward). Samples outside the sequence are absent: the box
// is clipped, not padded. |stride| is the distance in floats between
// consecutive samples, for input and output alike; only the strided output
// positions are written. Input and output must not overlap. The sum is one
// running total in double precision, so every output costs a constant number
// of additions whatever the width.
void BoxFilter(const float* input, int num_samples, int stride, int box_width,
               float* output);

// Treats |input| as a table whose rows are consecutive periods of |period|
// samples and smooths it in both directions: a box of |inner_width| along the
// signal, then a box of |outer_width| across periods (the same position in
// neighbouring periods). |output| is resized to input.size() and may be the
// same vector as |input|. A trailing partial period is allowed only when
// |allow_partial_period|, else fatal; its entries are not written and keep the
// values |output| held before (with output == &input: the unfiltered input).
void PeriodicBoxFilter(const std::vector<float>& input, int period,
                       int inner_width, int outer_width,
                       bool allow_partial_period, std::vector<float>* output);

// The same from |size| samples at |input| into the distinct array |output|
// of |size| floats, for callers that filter a history on every query: the
// entries of a trailing partial period (all of them without a whole period)
// are copied unfiltered, as the in-place form leaves them. |along| and
// |totals| are scratch kept by the caller, so that repeated calls do not
// allocate.
void PeriodicBoxFilter(const float* input, int size, int period,
                       int inner_width, int outer_width, float* output,
                       std::vector<float>* along, std::vector<double>* totals);

}  // namespace audio_dsp

#endif  // AUDIO_DSP_BOX_FILTER_H_
