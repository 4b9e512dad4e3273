// The down-converter's stride-2 filter runs on the widest vector unit the
// processor has (Highway, chosen at run time: SSE4, AVX2 or AVX-512 on x86,
// NEON or SVE on ARM).
//
// The stage buffers hold complex samples as (re, im) pairs of floats, split
// by the parity of the sample's position: a stride-2 run then reads its
// taps at unit stride. Output j of a run filters both parts of x0 = e[j],
// x2 = e[j + 1], x3 = o[j + 1], x4 = e[j + 2], x6 = e[j + 3] (e: the pairs
// of the run's own parity from its first tap on, o: those of the other
// parity from its second tap on) with BrisktoneHalfBand: every unit
// computes the same double operations in the same order with no fused
// multiply-adds and rounds to float, so every unit gives the same bits.
#ifndef AUDIOMODEM_BRISKTONE_HALF_BAND_KERNELS_H_
#define AUDIOMODEM_BRISKTONE_HALF_BAND_KERNELS_H_

#include <cstdint>

namespace audio_ondelnet {

// Outputs j < |n|; |e| holds n + 3 pairs and |o| n + 1 from o[0] on (o[0]
// itself is not read), and nothing past them is read. Output j goes to pair
// j / 2 of |out0| for even j and of |out1| for odd j: the next stage's
// buffer split by parity.
void BrisktoneHalfBandRunSplit(const float* e, const float* o, int32_t n,
                               float* out0, float* out1);
// The same outputs stored in order: output j as pair j of |out|.
void BrisktoneHalfBandRun(const float* e, const float* o, int32_t n,
                          float* out);

// The fractional decimator's whole pass between two buffers split by
// parity (sample p as pair p / 2 of half[p % 2]): each output filters the
// samples from the read position on, which then advances by two, and by
// one more whenever the accumulator passes a (it then loses a and gains
// b). In one call, so that the runs between those single steps cost no
// call each.
struct BrisktoneFractionalPass {
  const float* in[2];    // input halves, positions begin .. end - 1
  int32_t begin;         // read position; advanced
  int32_t end;
  float* out[2];         // output halves, written from position q on
  int32_t q;
  int32_t room;          // outputs at most; positions to q + room - 1 may
                         // be written past those returned
  uint64_t accumulator;  // < a; advanced
  uint64_t a;            // b <= a
  uint64_t b;
};
// Returns the outputs written; stops when the input or the room runs out.
int32_t BrisktoneFractionalPassSplit(BrisktoneFractionalPass* pass);

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_BRISKTONE_HALF_BAND_KERNELS_H_
