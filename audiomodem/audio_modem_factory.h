// Builds the audio modem facades from plain parameter records.
//
// The records hold exactly what an application chooses when it sets up a
// modem (the arguments of the initialisation natives); every other field of
// the engines' own parameter records keeps its default. The JNI natives and
// the `ondel` command-line tool build their engines here, so both get the
// same modem from the same choices.
//
// Invalid waveform or timing parameters are fatal checks of the engines, as
// for any construction; callers that take parameters from people validate
// them first. Refusals that the engines report (an unusable DTMF window) are
// one error log line and a null result.
#ifndef AUDIOMODEM_AUDIO_MODEM_FACTORY_H_
#define AUDIOMODEM_AUDIO_MODEM_FACTORY_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/ondelnet/dtmf/dtmf_encoder_params.h"
#include "audio/ondelnet/ondelnet_params.h"
#include "audio/ondelnet/receiver_options.h"
#include "audiomodem/audio_modem_decoder.h"
#include "audiomodem/audio_modem_encoder.h"
#include "audiomodem/brisktone_decoder.h"

namespace audio_ondelnet {

// The DSSS waveform both ends must agree on. Defaults as the application
// uses them: 8-byte tokens, 127-chip code 0, 15 samples per chip at 44.1 kHz,
// 18.5 kHz carrier, 4 bits per symbol.
struct DsssModemConfig {
  int32_t token_length_bytes = 8;
  bool use_parity_symbol = false;
  bool upper_sideband_only = false;
  int32_t number_of_taps = 7;     // code length 2^taps - 1
  int32_t code_number = 0;
  int32_t upsampling_factor = 15;
  int32_t bits_per_symbol = 4;
  int32_t min_cycles_per_frame = 4;
  int32_t baseband_decimation_factor = 3;
  bool use_quadrature_carrier = false;
  float sample_rate = 44100.0f;   // Hz of the synthesised waveforms
  float desired_carrier_frequency = 18500.0f;
};

struct DsssEncoderConfig : DsssModemConfig {
  int32_t broadcast_sample_rate = 44100;  // Hz of the produced audio
  float transition_duration = 0.005f;     // s of the start transition
};

struct DsssDecoderConfig : DsssModemConfig {
  int32_t max_candidates_to_return = 2;  // tokens per query at most
  int32_t num_channels = 1;              // interleaved input channels
  bool use_brisktone = false;  // the DSSS decoder behind the brisktone gate
  // Broadcaster detection: the normalised acquisition score over the last
  // window (s) that DetectBroadcaster must reach.
  float acquisition_window_duration = 0.175f;
  float broadcaster_threshold = 4.0f;
  float received_sample_rate = 44100.0f;  // Hz of the input
  // History kept, in token durations.
  float buffer_duration_in_tokens = 4.0f;
  ReceiverOptions receiver_options;  // all off: the standard receiver
};

// The DTMF tone plan and window. An empty |tone_frequencies| keeps the
// default plan; a non-empty one replaces the tones and rebuilds the symbol
// table for |tones_per_symbol|.
struct DtmfModemConfig {
  int32_t bytes_in_token = 5;
  bool use_parity_symbol = false;
  int32_t baseband_decimation_factor = 16;
  int32_t tones_per_symbol = 2;
  std::vector<float> tone_frequencies;
  float sample_rate = 44100.0f;
  float window_duration = 0.05f;  // s per symbol frame
  float attack_time = 0.01f;
  float decay_time = 0.01f;
  float sustain_time = 0.02f;
  float release_time = 0.01f;
  float sustain_amplitude = 0.5f;
};

struct DtmfDecoderConfig : DtmfModemConfig {
  int32_t max_candidates_per_decode_token_call = 2;
  int32_t num_channels = 1;
  float received_sample_rate = 44100.0f;
  float buffer_duration_in_tokens = 6.0f;
  ReceiverOptions receiver_options;  // all off: the standard receiver
};

// The waveform record of |config|: defaults, the spreading code
// GenerateCodeSignal(number_of_taps, code_number) (fatal for an unknown
// code), then the given fields; pedestal_amplitude keeps its default.
SymbolWaveCoderParams MakeSymbolWaveCoderParams(const DsssModemConfig& config);

// The tone plan of |config| with its ADSR window. False (logged, |params|
// holding the plan without a window) when SetAdsrWindow refuses the times.
bool MakeDtmfEncoderParams(const DtmfModemConfig& config,
                           DtmfEncoderParams* params);

// The receiver record of |config|: symbols from the token length, the
// history as buffer_duration_in_tokens token durations.
DsssDecoderParams MakeDsssDecoderParams(const DsssDecoderConfig& config,
                                        const SymbolWaveCoderParams& coder);

// Integer sample rate of the brisktone detector: truncation toward zero. A
// rate that no int32 holds (or NaN) becomes 0, which the detector refuses.
int32_t BrisktoneDetectorSampleRate(float received_sample_rate);

// An encoder facade over a DSSS engine.
std::unique_ptr<AudioModemEncoder> MakeDsssAudioModemEncoder(
    const DsssEncoderConfig& config);

// An encoder facade over a DTMF engine; null when the window is refused.
std::unique_ptr<AudioModemEncoder> MakeDtmfAudioModemEncoder(
    const DtmfModemConfig& config);

// A decoder facade over a DSSS engine (behind the brisktone gate when asked),
// initialised for config.num_channels at config.received_sample_rate. The
// gate is timed by |clock|, the wall clock when empty; a program that
// decodes recordings faster than real time passes the stream's own clock.
std::unique_ptr<AudioModemDecoder> MakeDsssAudioModemDecoder(
    const DsssDecoderConfig& config, BrisktoneClock clock = BrisktoneClock());

// A decoder facade over a DTMF engine, initialised like the DSSS one; null
// when the window is refused.
std::unique_ptr<AudioModemDecoder> MakeDtmfAudioModemDecoder(
    const DtmfDecoderConfig& config);

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_AUDIO_MODEM_FACTORY_H_
