/*
 * Derives from a parameter record what a transmission needs: the tone list, the table of tone
 * subsets, the frame length, the gain window and the token duration. GetFrameSize is the shared
 * base, since both window builders, the duration and the validation call it. A window is therefore
 * tied to the rate, duration and decimation factor in force when it was built; changing one of
 * these afterwards can leave a window whose length validation refuses.
 */
#include "audio/ondelnet/dtmf/dtmf_encoder_params.h"

#include <cmath>
#include <algorithm>
#include <cstddef>
#include <limits>

#include "audio/dsp/logging.h"
#include "audio/dsp/number_util.h"
#include "audio/ondelnet/dtmf/byte_symbol_converter.h"

namespace audio_ondelnet {

namespace {

constexpr int kDefaultOctaves = 2;
constexpr float kDefaultBaseFrequency = 740.0f;  // Hz
constexpr double kPi = 3.14159265358979323846;
// An envelope may exceed window_duration by four units in the last place
// (0x3F800004), so that times that add up to the duration in decimal are not
// refused for float rounding.
constexpr float kDurationTolerance = 0x1.000008p+0f;

// Cubic smoothstep (3 - 2u) u^2, evaluated in this order on purpose so that
// every envelope sample is reproducible bit for bit.
float Smooth(float u) { return ((u * -2.0f + 3.0f) * u) * u; }

}  // namespace

DtmfEncoderParams::DtmfEncoderParams()
    : sample_rate(44100.0f),
      baseband_decimation_factor(16),
      window_duration(0.05f),
      tones_per_symbol(2),
      spacer_symbol(0),
      bytes_in_token(5),
      use_parity_symbol(false),
      max_amplitude(1.0f) {
  // The default table holds pairs, in step with tones_per_symbol = 2. The spacer gets its final
  // value once the table exists: 45 entries make it 44.
  SetDefaultTones(&tone_frequencies, &symbol_table);
  spacer_symbol = static_cast<int32_t>(symbol_table.size()) - 1;
}

void SetToneFrequencies(const std::vector<float>& frequencies,
                        int tones_per_symbol, DtmfEncoderParams* params) {
  CHECK(params);
  params->tone_frequencies = frequencies;
  params->symbol_table =
      MakeSymbolTable(static_cast<int>(frequencies.size()), tones_per_symbol);
  // The old spacer index may lie outside the new table or name a data symbol, so it is reset here.
  // An empty table gives -1, a record that validation refuses.
  params->spacer_symbol = static_cast<int32_t>(params->symbol_table.size()) - 1;
}

bool SetAdsrWindow(DtmfEncoderParams* params, float attack_time,
                   float decay_time, float sustain_time, float release_time,
                   float sustain_amplitude) {
  if (params == nullptr) {
    LOG(ERROR) << "SetAdsrWindow(): Called with null pointer.";
    return false;
  }
  if (!(params->sample_rate > 0.0f)) {
    LOG(ERROR) << "SetAdsrWindow(): Called with invalid sample rate.";
    return false;
  }
  // Written as !(x >= 0) so that a NaN time is refused as well: it would
  // otherwise pass every comparison below and yield a silent window.
  if (!(attack_time >= 0.0f) || !(decay_time >= 0.0f) ||
      !(sustain_time >= 0.0f) || !(release_time >= 0.0f)) {
    LOG(ERROR) << "SetAdsrWindow(): Time parameters must be nonnegative.";
    return false;
  }
  const float level = sustain_amplitude;
  // The negated range test refuses a NaN level too, as both comparisons are then false.
  if (!(level >= 0.0f && level <= 1.0f)) {
    LOG(ERROR) << "SetAdsrWindow(): Sustain amplitude " << level
               << " is outside of [0, 1].";
    return false;
  }
  // Summed left to right, in the same order as sustain_end below, so the segment ends never
  // decrease and a zero release_time makes total equal sustain_end.
  const float total = attack_time + decay_time + sustain_time + release_time;
  if (total > params->window_duration * kDurationTolerance) {
    LOG(ERROR) << "SetAdsrWindow(): Nonzero duration " << total << " exceeds "
               << params->window_duration << ".";
    return false;
  }

  const int frame_size = GetFrameSize(*params);
  const float attack_end = attack_time;
  const float decay_end = attack_time + decay_time;
  const float sustain_end = attack_time + decay_time + sustain_time;
  std::vector<float>& window = params->window_samples;
  window.clear();
  window.reserve(static_cast<size_t>(std::max(frame_size, 0)));
  for (int i = 0; i < frame_size; ++i) {
    const float t = static_cast<float>(i) / params->sample_rate;
    float gain;
    // Each boundary sample belongs to the earlier segment, so t = 0 is always in the attack. With
    // attack_time 0 it is the one sample that gets here; it takes the midpoint 0.5, which also
    // avoids 0 / 0. With 0.01 s at 44100 Hz the attack ends at sample 441 with a gain of about 1.
    if (t <= attack_end) {
      gain = attack_time > 0.0f ? Smooth(t / attack_time) : 0.5f;
    } else if (t <= decay_end) {
      // Smooth runs from 1 down to 0 here, taking the gain from 1 to level: half way through a
      // decay to 0.5 it is 0.5 + 0.5 * 0.5 = 0.75.
      gain = level + (1.0f - level) *
                         (decay_time > 0.0f ? Smooth((decay_end - t) / decay_time)
                                            : 0.5f);
    } else if (t <= sustain_end) {
      gain = level;
    } else if (t <= total) {
      gain = level *
             (release_time > 0.0f ? Smooth((total - t) / release_time) : 0.5f);
    } else {
      // Rounding can make the frame longer than window_duration: the default 2208 samples exceed
      // 0.05 s, which is 2205 samples, so the tail needs a value even when the times fill the
      // duration.
      gain = 0.0f;
    }
    window.push_back(gain);
  }
  return true;
}

void SetSineWindow(DtmfEncoderParams* params) {
  SetWindowFromFunction(
      [](float x) {
        return static_cast<float>(std::sin(kPi * static_cast<double>(x)));
      },
      params);
}

void SetWindowFromFunction(const std::function<float(float)>& function,
                           DtmfEncoderParams* params) {
  CHECK(params);
  using std::isfinite;
  const int frame_size = GetFrameSize(*params);
  params->window_samples.clear();
  // A negative duration at a positive rate gives a negative size. Clamping stops the cast from
  // turning it into a huge reservation; the loop then does not run and the window stays empty.
  params->window_samples.reserve(static_cast<size_t>(std::max(frame_size, 0)));
  for (int i = 0; i < frame_size; ++i) {
    const float sample =
        function(static_cast<float>(i) / static_cast<float>(frame_size));
    // Finiteness needs its own check because positive infinity would pass the sign test.
    CHECK(isfinite(sample));
    CHECK(sample >= 0.0);
    params->window_samples.push_back(sample);
  }
}

int GetFrameSize(const DtmfEncoderParams& params) {
  // Rounding happens at the decimated rate so that the frame stays a multiple of the factor: 0.05
  // * 44100 / 16 = 137.8125 rounds to 138, and 138 * 16 = 2208. The product is formed in double so
  // that its range can be tested before the conversion to int.
  const float decimated = std::round(params.window_duration * params.sample_rate /
                                     params.baseband_decimation_factor);
  const double frame_size =
      static_cast<double>(params.baseband_decimation_factor) * decimated;
  // Out of range (or NaN) would make the integer conversion undefined.
  if (!(std::fabs(frame_size) <= std::numeric_limits<int32_t>::max())) return 0;
  return static_cast<int>(frame_size);
}

int GetSymbolsInToken(const DtmfEncoderParams& params) {
  const ByteSymbolConverter converter(
      static_cast<int>(params.symbol_table.size()), params.spacer_symbol,
      params.bytes_in_token);
  return converter.symbols_in_token();
}

float GetTokenDuration(const DtmfEncoderParams& params) {
  // The 1 is the spacer frame. By default 8 + 1 = 9 frames of 2208 samples, 19872 in all, last
  // about 0.4506 s.
  const int symbol_period =
      GetSymbolsInToken(params) + 1 + (params.use_parity_symbol ? 1 : 0);
  return static_cast<float>(symbol_period * GetFrameSize(params)) /
         params.sample_rate;
}

void ValidateDtmfEncoderParams(const DtmfEncoderParams& params) {
  CHECK(params.sample_rate > 0.0f);
  CHECK(params.baseband_decimation_factor > 0);
  CHECK(params.window_duration > 0.0f);
  const int frame_size = GetFrameSize(params);
  CHECK(frame_size > 0);
  if (!params.window_samples.empty()) {
    // The encoder reads one window value per frame sample without a bounds check, so the lengths
    // must match exactly.
    CHECK(static_cast<int>(params.window_samples.size()) == frame_size);
    for (const float sample : params.window_samples) {
      CHECK(std::isfinite(sample));
      CHECK(sample >= 0.0);
    }
  }
  const float nyquist_frequency = params.sample_rate * 0.5f;
  for (const float frequency : params.tone_frequencies) {
    CHECK(frequency >= 0.0);
    CHECK(frequency < nyquist_frequency);
  }
  // Message digits use base alphabet_size - 1, so three symbols are the fewest that leave a base
  // of 2.
  CHECK(params.symbol_table.size() >= 3);
  // The table may not be larger than the number of tone pairs, whatever tones_per_symbol is: 10
  // tones allow 45 symbols, 6 tones allow 15. With no tones the unsigned product is still 0, so
  // the check fails.
  CHECK(params.tone_frequencies.size() * (params.tone_frequencies.size() - 1) / 2 >=
        params.symbol_table.size());
  CHECK(params.tones_per_symbol > 0);
  for (const std::vector<int32_t>& symbol_frequencies : params.symbol_table) {
    CHECK(static_cast<int>(symbol_frequencies.size()) == params.tones_per_symbol);
    // SynthesizeSymbol uses these indices directly on tone_frequencies.
    for (const int32_t index : symbol_frequencies) {
      CHECK(index >= 0);
      CHECK(index < static_cast<int>(params.tone_frequencies.size()));
    }
  }
  CHECK(params.spacer_symbol >= 0);
  CHECK(params.spacer_symbol < static_cast<int>(params.symbol_table.size()));
  CHECK(params.bytes_in_token > 0);
  CHECK(params.max_amplitude > 0.0);
}

void SetDefaultTones(std::vector<float>* tone_frequencies,
                     std::vector<std::vector<int32_t>>* symbol_table) {
  CHECK(tone_frequencies);
  CHECK(symbol_table);
  *tone_frequencies = MakePentatonicScale(kDefaultOctaves, kDefaultBaseFrequency);
  *symbol_table =
      MakeSymbolTable(static_cast<int>(tone_frequencies->size()), 2);
}

std::vector<float> MakePentatonicScale(int octaves, float base_frequency) {
  static constexpr int kSemitones[] = {0, 2, 4, 7, 9};
  float ratios[5];
  for (int s = 0; s < 5; ++s) {
    ratios[s] = static_cast<float>(std::pow(2.0, kSemitones[s] / 12.0));
  }
  std::vector<float> scale;
  scale.reserve(static_cast<size_t>(std::max(octaves, 0)) * 5);
  float base = base_frequency;
  for (int octave = 0; octave < octaves; ++octave) {
    for (const float ratio : ratios) scale.push_back(base * ratio);
    // Doubling is exact in float, so each octave is exactly twice the one before instead of
    // carrying fresh rounding from pow.
    base = base + base;
  }
  return scale;
}

std::vector<std::vector<int32_t>> MakeSymbolTable(int num_tones,
                                                  int tones_per_symbol) {
  std::vector<std::vector<int32_t>> table;
  // The position in the table is the symbol number, so the order of iteration is part of the plan
  // that both ends must share.
  for (audio_dsp::Combinations combinations(num_tones, tones_per_symbol);
       !combinations.Done(); combinations.Next()) {
    const auto& indices = combinations.indices();
    table.emplace_back(indices.begin(), indices.end());
  }
  return table;
}

}  // namespace audio_ondelnet
