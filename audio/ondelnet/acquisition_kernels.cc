#include "audio/ondelnet/acquisition_kernels.h"

#include <cstddef>

// Compiles this file once per instruction set (see audio/dsp/simd.h).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "audio/ondelnet/acquisition_kernels.cc"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace audio_ondelnet {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// At most 16 lanes, so that a tile never exceeds kMaxScorerTile.
using D = hn::CappedTag<float, 16>;
using V = hn::Vec<D>;

// Chunk correlations of the tile of 4 * Lanes positions at b0: real parts
// of the M chunks, then imaginary parts, four vectors each.
HWY_INLINE void TileCorrelations(const ScorerBatch& s, int b0) {
  const D d;
  const size_t n = hn::Lanes(d);
  const float* re = s.real + b0;
  const float* im = s.imaginary + b0;
  float* tile_real = s.tile;
  float* tile_imaginary = s.tile + static_cast<size_t>(s.num_chunks) * 4 * n;
  for (int u = 0; u < s.num_chunks; ++u) {
    const int offset = u * s.chunk_size;
    const int length = u < s.num_chunks - 1 ? s.chunk_size : s.last_chunk_size;
    V ar0 = hn::Zero(d), ar1 = hn::Zero(d), ar2 = hn::Zero(d),
      ar3 = hn::Zero(d);
    V ai0 = hn::Zero(d), ai1 = hn::Zero(d), ai2 = hn::Zero(d),
      ai3 = hn::Zero(d);
    for (int j = offset; j < offset + length; ++j) {
      const V c = hn::Set(d, s.code[j]);
      ar0 = hn::MulAdd(hn::LoadU(d, re + j), c, ar0);
      ar1 = hn::MulAdd(hn::LoadU(d, re + j + n), c, ar1);
      ar2 = hn::MulAdd(hn::LoadU(d, re + j + 2 * n), c, ar2);
      ar3 = hn::MulAdd(hn::LoadU(d, re + j + 3 * n), c, ar3);
      ai0 = hn::MulAdd(hn::LoadU(d, im + j), c, ai0);
      ai1 = hn::MulAdd(hn::LoadU(d, im + j + n), c, ai1);
      ai2 = hn::MulAdd(hn::LoadU(d, im + j + 2 * n), c, ai2);
      ai3 = hn::MulAdd(hn::LoadU(d, im + j + 3 * n), c, ai3);
    }
    float* tr = tile_real + static_cast<size_t>(u) * 4 * n;
    float* ti = tile_imaginary + static_cast<size_t>(u) * 4 * n;
    hn::StoreU(ar0, d, tr);
    hn::StoreU(ar1, d, tr + n);
    hn::StoreU(ar2, d, tr + 2 * n);
    hn::StoreU(ar3, d, tr + 3 * n);
    hn::StoreU(ai0, d, ti);
    hn::StoreU(ai1, d, ti + n);
    hn::StoreU(ai2, d, ti + 2 * n);
    hn::StoreU(ai3, d, ti + 3 * n);
  }
}

// Powers of frequency row k alone, from its own phasors:
// y += p_r c_r - p_i c_i (real), y += p_r c_i + p_i c_r (imaginary).
HWY_INLINE void RowPowers(const ScorerBatch& s, int b0, int k) {
  const D d;
  const size_t n = hn::Lanes(d);
  const int m = s.num_chunks;
  const float* tile_real = s.tile;
  const float* tile_imaginary = s.tile + static_cast<size_t>(m) * 4 * n;
  const float* pr = s.phasor_real + static_cast<size_t>(k) * m;
  const float* pi = s.phasor_imaginary + static_cast<size_t>(k) * m;
  float* out = s.powers + static_cast<size_t>(k) * s.stride + b0;
  // Two vectors of positions at a time, so that the sums stay in registers.
  for (size_t h = 0; h < 4 * n; h += 2 * n) {
    V yr0 = hn::Zero(d), yr1 = hn::Zero(d), yi0 = hn::Zero(d),
      yi1 = hn::Zero(d);
    for (int u = 0; u < m; ++u) {
      const float* tr = tile_real + static_cast<size_t>(u) * 4 * n + h;
      const float* ti = tile_imaginary + static_cast<size_t>(u) * 4 * n + h;
      const V cr0 = hn::LoadU(d, tr), cr1 = hn::LoadU(d, tr + n);
      const V ci0 = hn::LoadU(d, ti), ci1 = hn::LoadU(d, ti + n);
      const V p_r = hn::Set(d, pr[u]);
      const V p_i = hn::Set(d, pi[u]);
      yr0 = hn::Add(yr0, hn::Sub(hn::Mul(p_r, cr0), hn::Mul(p_i, ci0)));
      yr1 = hn::Add(yr1, hn::Sub(hn::Mul(p_r, cr1), hn::Mul(p_i, ci1)));
      yi0 = hn::Add(yi0, hn::Add(hn::Mul(p_r, ci0), hn::Mul(p_i, cr0)));
      yi1 = hn::Add(yi1, hn::Add(hn::Mul(p_r, ci1), hn::Mul(p_i, cr1)));
    }
    hn::StoreU(hn::Add(hn::Mul(yr0, yr0), hn::Mul(yi0, yi0)), d, out + h);
    hn::StoreU(hn::Add(hn::Mul(yr1, yr1), hn::Mul(yi1, yi1)), d,
               out + h + n);
  }
}

// RowPowers of a row whose phasors are all exactly 1 + 0i: then
// p_r c_r - p_i c_i is c_r and p_r c_i + p_i c_r is c_i (up to the sign of
// a zero, which no power shows), so the sums need no products.
HWY_INLINE void UnitRowPowers(const ScorerBatch& s, int b0, int k) {
  const D d;
  const size_t n = hn::Lanes(d);
  const int m = s.num_chunks;
  const float* tile_real = s.tile;
  const float* tile_imaginary = s.tile + static_cast<size_t>(m) * 4 * n;
  float* out = s.powers + static_cast<size_t>(k) * s.stride + b0;
  for (size_t h = 0; h < 4 * n; h += 2 * n) {
    V yr0 = hn::Zero(d), yr1 = hn::Zero(d), yi0 = hn::Zero(d),
      yi1 = hn::Zero(d);
    for (int u = 0; u < m; ++u) {
      const float* tr = tile_real + static_cast<size_t>(u) * 4 * n + h;
      const float* ti = tile_imaginary + static_cast<size_t>(u) * 4 * n + h;
      yr0 = hn::Add(yr0, hn::LoadU(d, tr));
      yr1 = hn::Add(yr1, hn::LoadU(d, tr + n));
      yi0 = hn::Add(yi0, hn::LoadU(d, ti));
      yi1 = hn::Add(yi1, hn::LoadU(d, ti + n));
    }
    hn::StoreU(hn::Add(hn::Mul(yr0, yr0), hn::Mul(yi0, yi0)), d, out + h);
    hn::StoreU(hn::Add(hn::Mul(yr1, yr1), hn::Mul(yi1, yi1)), d,
               out + h + n);
  }
}

// Powers of the conjugate rows k and |partner| from the four sums A, B, D, E
// of PairedPowers.
HWY_INLINE void StorePairPowers(V sum_a, V sum_b, V sum_d, V sum_e,
                                float* lower, float* upper) {
  const D d;
  const V lower_r = hn::Add(sum_a, sum_b);
  const V lower_i = hn::Sub(sum_d, sum_e);
  const V upper_r = hn::Sub(sum_a, sum_b);
  const V upper_i = hn::Add(sum_d, sum_e);
  hn::StoreU(hn::Add(hn::Mul(lower_r, lower_r), hn::Mul(lower_i, lower_i)), d,
             lower);
  hn::StoreU(hn::Add(hn::Mul(upper_r, upper_r), hn::Mul(upper_i, upper_i)), d,
             upper);
}

// Rows k and K - 1 - k hold conjugate phasors C_u -/+ i S_u. With chunk
// correlations a_u + i b_u and the four sums A = sum C a, B = sum S b,
// D = sum C b, E = sum S a, the two rows are (A + B) + i (D - E) and
// (A - B) + i (D + E): half the products of two separate rows.
HWY_INLINE void PairedPowers(const ScorerBatch& s, int b0) {
  const D d;
  const size_t n = hn::Lanes(d);
  const int m = s.num_chunks;
  const int k_count = s.num_frequencies;
  const float* tile_real = s.tile;
  const float* tile_imaginary = s.tile + static_cast<size_t>(m) * 4 * n;
  for (int k = 0; k < k_count / 2; ++k) {
    const int partner = k_count - 1 - k;
    const float* cos_row = s.phasor_real + static_cast<size_t>(partner) * m;
    const float* sin_row =
        s.phasor_imaginary + static_cast<size_t>(partner) * m;
    float* lower = s.powers + static_cast<size_t>(k) * s.stride + b0;
    float* upper = s.powers + static_cast<size_t>(partner) * s.stride + b0;
    // Two vectors of positions at a time: the eight sums and the four
    // loaded correlations fit the sixteen vector registers of the smallest
    // units.
    for (size_t h = 0; h < 4 * n; h += 2 * n) {
      V sum_a0 = hn::Zero(d), sum_a1 = hn::Zero(d), sum_b0 = hn::Zero(d),
        sum_b1 = hn::Zero(d);
      V sum_d0 = hn::Zero(d), sum_d1 = hn::Zero(d), sum_e0 = hn::Zero(d),
        sum_e1 = hn::Zero(d);
      for (int u = 0; u < m; ++u) {
        const float* tr = tile_real + static_cast<size_t>(u) * 4 * n + h;
        const float* ti = tile_imaginary + static_cast<size_t>(u) * 4 * n + h;
        const V re0 = hn::LoadU(d, tr), re1 = hn::LoadU(d, tr + n);
        const V im0 = hn::LoadU(d, ti), im1 = hn::LoadU(d, ti + n);
        const V cu = hn::Set(d, cos_row[u]);
        const V su = hn::Set(d, sin_row[u]);
        sum_a0 = hn::MulAdd(cu, re0, sum_a0);
        sum_a1 = hn::MulAdd(cu, re1, sum_a1);
        sum_b0 = hn::MulAdd(su, im0, sum_b0);
        sum_b1 = hn::MulAdd(su, im1, sum_b1);
        sum_d0 = hn::MulAdd(cu, im0, sum_d0);
        sum_d1 = hn::MulAdd(cu, im1, sum_d1);
        sum_e0 = hn::MulAdd(su, re0, sum_e0);
        sum_e1 = hn::MulAdd(su, re1, sum_e1);
      }
      StorePairPowers(sum_a0, sum_b0, sum_d0, sum_e0, lower + h, upper + h);
      StorePairPowers(sum_a1, sum_b1, sum_d1, sum_e1, lower + h + n,
                      upper + h + n);
    }
  }
  // The middle row (zero offset) has no partner.
  if (k_count % 2 == 1) {
    if (s.unit_middle_row) {
      UnitRowPowers(s, b0, k_count / 2);
    } else {
      RowPowers(s, b0, k_count / 2);
    }
  }
}

void ComputeScorerBatchKernel(const ScorerBatch& s) {
  const D d;
  const size_t n = hn::Lanes(d);
  const int tile = static_cast<int>(4 * n);
  for (int b0 = 0; b0 < s.count; b0 += tile) {
    TileCorrelations(s, b0);
    if (s.symmetric_grid) {
      PairedPowers(s, b0);
    } else {
      for (int k = 0; k < s.num_frequencies; ++k) RowPowers(s, b0, k);
    }
    // Sum and largest of the K powers of each position, both in frequency
    // order; a later power replaces the largest only when strictly larger.
    for (int t = 0; t < tile; t += static_cast<int>(n)) {
      const float* powers = s.powers + b0 + t;
      V sum = hn::Zero(d);
      V best = s.num_frequencies > 0 ? hn::LoadU(d, powers) : hn::Zero(d);
      for (int k = 0; k < s.num_frequencies; ++k) {
        const V power = hn::LoadU(d, powers + static_cast<size_t>(k) * s.stride);
        sum = hn::Add(sum, power);
        best = hn::IfThenElse(hn::Lt(best, power), power, best);
      }
      hn::StoreU(sum, d, s.power_sums + b0 + t);
      hn::StoreU(best, d, s.power_maxima + b0 + t);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace audio_ondelnet
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace audio_ondelnet {

HWY_EXPORT(ComputeScorerBatchKernel);

void ComputeScorerBatch(const ScorerBatch& batch) {
  HWY_DYNAMIC_DISPATCH(ComputeScorerBatchKernel)(batch);
}

}  // namespace audio_ondelnet
#endif  // HWY_ONCE
