/*
 * Turns plain configuration records into encoder and decoder facades that own their engines. On
 * the DSSS side a waveform record is made first; the wave coder is built from it, and the engine
 * record takes its bits per symbol from the same place, so the two cannot disagree. On the DTMF
 * side encoder and decoder share one tone plan function, and its failure ends the build with a
 * null result. Decoders are also initialised for their input stream before they are returned.
 */
#include "audiomodem/audio_modem_factory.h"

#include <memory>
#include <utility>

#include "audio/dsp/logging.h"
#include "audio/ondelnet/code_signal_generator.h"
#include "audio/ondelnet/dtmf/dtmf_decoder.h"
#include "audio/ondelnet/dtmf/dtmf_encoder.h"
#include "audio/ondelnet/ondelnet_decoder.h"
#include "audio/ondelnet/ondelnet_encoder.h"
#include "audio/ondelnet/symbol_wave_coder.h"
#include "audiomodem/brisktone_decoder.h"
#include "audiomodem/brisktone_detector.h"

namespace audio_ondelnet {

// Encoder and decoder builders both pass through here, so configs with equal DsssModemConfig
// fields give both ends the same waveform. A waveform field added to the config must be copied
// here to take effect.
SymbolWaveCoderParams MakeSymbolWaveCoderParams(const DsssModemConfig& config) {
  SymbolWaveCoderParams params;
  GenerateCodeSignal(config.number_of_taps, config.code_number, &params.code);
  params.sample_rate = config.sample_rate;
  params.upsampling_factor = config.upsampling_factor;
  params.desired_carrier_frequency = config.desired_carrier_frequency;
  params.bits_per_symbol = config.bits_per_symbol;
  params.min_cycles_per_frame = config.min_cycles_per_frame;
  params.baseband_decimation_factor = config.baseband_decimation_factor;
  params.use_quadrature_carrier = config.use_quadrature_carrier;
  return params;
}

bool MakeDtmfEncoderParams(const DtmfModemConfig& config,
                           DtmfEncoderParams* params) {
  CHECK(params);
  *params = DtmfEncoderParams();
  params->bytes_in_token = config.bytes_in_token;
  params->use_parity_symbol = config.use_parity_symbol;
  params->baseband_decimation_factor = config.baseband_decimation_factor;
  params->tones_per_symbol = config.tones_per_symbol;
  params->sample_rate = config.sample_rate;
  params->window_duration = config.window_duration;
  // The default tones are dropped only when there are others to put in their place; clearing them
  // for an empty list would leave the plan without tones.
  if (!config.tone_frequencies.empty()) {
    params->tone_frequencies.clear();
    SetToneFrequencies(config.tone_frequencies, config.tones_per_symbol, params);
  }
  // The window comes last, and its result decides whether the builders go on. The default times
  // add up to 0.01 + 0.01 + 0.02 + 0.01 = 0.05 s, which equals the default window_duration.
  return SetAdsrWindow(params, config.attack_time, config.decay_time,
                       config.sustain_time, config.release_time,
                       config.sustain_amplitude);
}

DsssDecoderParams MakeDsssDecoderParams(const DsssDecoderConfig& config,
                                        const SymbolWaveCoderParams& coder) {
  DsssDecoderParams params;
  // With the defaults, 8 bytes at 4 bits per symbol make 16 symbols.
  params.symbols_in_token =
      SymbolsInToken(config.token_length_bytes, coder.bits_per_symbol);
  params.use_parity_symbol = config.use_parity_symbol;
  params.upper_sideband_only = config.upper_sideband_only;
  params.acquisition_window_duration = config.acquisition_window_duration;
  params.broadcaster_threshold = config.broadcaster_threshold;
  params.max_candidates_to_return = config.max_candidates_to_return;
  params.receiver_options = config.receiver_options;
  // Must follow the symbol count and parity settings above, because the token duration is computed
  // from them. A longer token thus gets a longer history without a change to the config.
  params.max_buffer_duration_in_seconds =
      config.buffer_duration_in_tokens *
      TokenDurationInSeconds(coder, params.symbols_in_token,
                             params.use_parity_symbol);
  return params;
}

int32_t BrisktoneDetectorSampleRate(float received_sample_rate) {
  // Written as a negated range so that NaN, which fails both comparisons, also takes the zero
  // path. Converting a float outside the int32 range would be undefined behaviour. The upper bound
  // is 2^31 with a strict comparison because a float cannot hold 2147483647 exactly.
  if (!(received_sample_rate > -2147483648.0f &&
        received_sample_rate < 2147483648.0f)) {
    return 0;
  }
  return static_cast<int32_t>(received_sample_rate);
}

std::unique_ptr<AudioModemEncoder> MakeDsssAudioModemEncoder(
    const DsssEncoderConfig& config) {
  const SymbolWaveCoderParams coder_params = MakeSymbolWaveCoderParams(config);
  auto coder = std::make_unique<SymbolWaveCoder>(coder_params);

  DsssEncoderParams params;
  // The same conversion as in MakeDsssDecoderParams, so both ends count the same symbols.
  // AudioModemEncoder later turns the count back into bytes for its size check.
  params.symbols_in_token =
      SymbolsInToken(config.token_length_bytes, coder_params.bits_per_symbol);
  params.use_parity_symbol = config.use_parity_symbol;
  params.upper_sideband_only = config.upper_sideband_only;
  params.transition_duration = config.transition_duration;
  params.broadcast_sample_rate = static_cast<float>(config.broadcast_sample_rate);
  return std::make_unique<AudioModemEncoder>(
      std::make_unique<DsssEncoder>(std::move(coder), params));
}

std::unique_ptr<AudioModemEncoder> MakeDtmfAudioModemEncoder(
    const DtmfModemConfig& config) {
  DtmfEncoderParams params;
  // Stops before an engine is built from a plan that has no window; callers must test the result
  // for null.
  if (!MakeDtmfEncoderParams(config, &params)) return nullptr;
  return std::make_unique<AudioModemEncoder>(
      std::make_unique<DtmfEncoder>(params));
}

std::unique_ptr<AudioModemDecoder> MakeDsssAudioModemDecoder(
    const DsssDecoderConfig& config, BrisktoneClock clock) {
  const SymbolWaveCoderParams coder_params = MakeSymbolWaveCoderParams(config);
  auto coder = std::make_unique<SymbolWaveCoder>(coder_params);
  const DsssDecoderParams params = MakeDsssDecoderParams(config, coder_params);

  std::unique_ptr<AudioModemDecoder> decoder;
  if (config.use_brisktone) {
    // The detector works on the incoming audio, so it gets received_sample_rate and not the
    // waveform's sample_rate; the two may differ.
    std::unique_ptr<BrisktoneDetector> detector = MakeBrisktoneDetector(
        BrisktoneDetectorSampleRate(config.received_sample_rate),
        config.num_channels);
    auto dsss = std::make_unique<DsssDecoder>(std::move(coder), params);
    decoder = std::make_unique<AudioModemDecoder>(
        std::make_unique<BrisktoneDecoder>(std::move(dsss), std::move(detector),
                                           std::move(clock)));
  } else {
    decoder = std::make_unique<AudioModemDecoder>(
        std::make_unique<DsssDecoder>(std::move(coder), params));
  }
  // Shared by both branches, so the gated and the plain decoder are set up for the same channels
  // and rate.
  decoder->Initialize(config.num_channels, config.received_sample_rate);
  return decoder;
}

std::unique_ptr<AudioModemDecoder> MakeDtmfAudioModemDecoder(
    const DtmfDecoderConfig& config) {
  DtmfEncoderParams plan;
  if (!MakeDtmfEncoderParams(config, &plan)) return nullptr;
  DtmfDecoderParams params;
  // Assigning through the base reference copies the plan and leaves the decoder's own fields at
  // their defaults until they are set below.
  static_cast<DtmfEncoderParams&>(params) = plan;  // the whole tone plan
  params.max_candidates_per_decode_token_call =
      config.max_candidates_per_decode_token_call;
  // Uses the finished plan, so the history follows the configured symbol timing; the default keeps
  // 6 tokens.
  params.max_buffer_duration_in_seconds =
      config.buffer_duration_in_tokens * GetTokenDuration(plan);
  params.receiver_options = config.receiver_options;

  auto decoder = std::make_unique<AudioModemDecoder>(
      std::make_unique<DtmfDecoder>(params));
  decoder->Initialize(config.num_channels, config.received_sample_rate);
  return decoder;
}

}  // namespace audio_ondelnet
