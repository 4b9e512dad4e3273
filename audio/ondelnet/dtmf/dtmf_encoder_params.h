// Tone plan and frame timing of the dual-tone modem.
//
// A token goes out as a run of frames of GetFrameSize() samples: the spacer
// symbol, the GetSymbolsInToken() message symbols and, when enabled, one
// parity symbol. A symbol sounds tones_per_symbol tones of tone_frequencies
// together (the indices listed in its symbol_table entry), shaped by
// window_samples. Encoder and decoder are built from the same record, so both
// ends agree on the plan.
#ifndef AUDIO_ONDELNET_DTMF_DTMF_ENCODER_PARAMS_H_
#define AUDIO_ONDELNET_DTMF_DTMF_ENCODER_PARAMS_H_

#include <cstdint>
#include <functional>
#include <vector>

namespace audio_ondelnet {

struct DtmfEncoderParams {
  // Defaults: 44100 Hz, decimation 16, 50 ms frames, no window yet, the
  // 10-tone pentatonic plan with all 45 tone pairs, spacer 44 (tones 8 and 9),
  // 5-byte tokens without parity, peak 1.0.
  DtmfEncoderParams();

  float sample_rate;                   // Hz of the produced audio
  int32_t baseband_decimation_factor;  // frame length is a multiple of it
  float window_duration;               // s, nominal frame duration
  // Gain envelope of every frame, GetFrameSize() samples; empty until set
  // (the encoder then uses the sine window).
  std::vector<float> window_samples;
  std::vector<float> tone_frequencies;  // Hz; tones are named by index
  int32_t tones_per_symbol;             // tones sounded together
  // Entry s: the tone indices of symbol s; its size is the alphabet size.
  std::vector<std::vector<int32_t>> symbol_table;
  int32_t spacer_symbol;   // marks a token's start, never carries data
  int32_t bytes_in_token;  // token length in bytes
  bool use_parity_symbol;  // a parity symbol follows the message symbols
  float max_amplitude;     // peak absolute sample of an encoded token
};

// Replaces the tone list with |frequencies| and the symbol table with every
// |tones_per_symbol|-subset of it; the spacer becomes the last symbol.
// params->tones_per_symbol is left to the caller.
void SetToneFrequencies(const std::vector<float>& frequencies,
                        int tones_per_symbol, DtmfEncoderParams* params);

// Sets window_samples to an attack-decay-sustain-release envelope of one
// frame: smoothstep rise over |attack_time| s to 1, fall over |decay_time| s
// to |sustain_amplitude|, hold for |sustain_time| s, smoothstep fall to 0 over
// |release_time| s, then 0. Refusals (logged at error level, record
// untouched, false returned): null record, sample rate not > 0, a negative or
// NaN time, an amplitude outside [0, 1], or times adding up to more than
// window_duration (beyond four units in the last place).
bool SetAdsrWindow(DtmfEncoderParams* params, float attack_time,
                   float decay_time, float sustain_time, float release_time,
                   float sustain_amplitude);

// Sets window_samples to the half sine sin(pi * i / N) over one frame.
void SetSineWindow(DtmfEncoderParams* params);

// Sets window_samples[i] = function(i / N) for the N samples of a frame, x in
// [0, 1). Every value must be finite and non-negative (fatal otherwise).
void SetWindowFromFunction(const std::function<float(float)>& function,
                           DtmfEncoderParams* params);

// Samples per frame: baseband_decimation_factor times the rounded number of
// decimated samples in window_duration. A size that does not fit an int32
// (including a non-finite one) is reported as 0, which validation refuses.
int GetFrameSize(const DtmfEncoderParams& params);

// Message symbols per token for the alphabet, spacer and token length.
int GetSymbolsInToken(const DtmfEncoderParams& params);

// Seconds of one token: (spacer + message + optional parity) frames.
float GetTokenDuration(const DtmfEncoderParams& params);

// Fatal check on every rule the encoder and decoder rely on.
void ValidateDtmfEncoderParams(const DtmfEncoderParams& params);

// The default plan: two pentatonic octaves from 740 Hz and all tone pairs.
void SetDefaultTones(std::vector<float>* tone_frequencies,
                     std::vector<std::vector<int32_t>>* symbol_table);

// |octaves| octaves of the major pentatonic scale (0, 2, 4, 7, 9 semitones)
// starting at |base_frequency| Hz.
std::vector<float> MakePentatonicScale(int octaves, float base_frequency);

// Every |tones_per_symbol|-subset of {0, ..., num_tones - 1}, indices
// ascending, subsets in lexicographic order.
std::vector<std::vector<int32_t>> MakeSymbolTable(int num_tones,
                                                  int tones_per_symbol);

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_DTMF_DTMF_ENCODER_PARAMS_H_
