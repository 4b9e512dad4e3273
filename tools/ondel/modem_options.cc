#include "tools/ondel/modem_options.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "CLI/CLI.hpp"
#include "audio/ondelnet/code_signal_generator.h"
#include "audio/ondelnet/dtmf/dtmf_encoder_params.h"
#include "audio/ondelnet/ondelnet_params.h"

namespace ondel {
namespace {

// The rates offered in messages and by SupportedRates; others in between are accepted too if the
// band fits. The listing in CheckSampleRate tests only the band, so entries must stay within its
// limits of 4000 to 192000 Hz.
constexpr int kCommonRates[] = {8000,  11025, 16000, 22050,  24000,  32000,
                                44100, 48000, 88200, 96000, 176400, 192000};

// The DSSS waveform with the brisktone choice applied.
audio_ondelnet::DsssModemConfig DsssWaveform(const ModemOptions& options) {
  audio_ondelnet::DsssModemConfig config;
  if (options.brisktone) {
    config.upsampling_factor = 16;
    config.baseband_decimation_factor = 4;
    config.sample_rate = 48000.0f;
  }
  // Applied after the brisktone block, so an explicit --chip-samples wins over its 16, while the
  // 48 kHz rate and the decimation by 4 remain.
  if (options.chip_samples > 0) config.upsampling_factor = options.chip_samples;
  config.token_length_bytes = TokenBytes(options);
  config.use_parity_symbol = options.parity;
  config.desired_carrier_frequency = options.carrier;
  config.number_of_taps = options.code_taps;
  config.code_number = options.code_number;
  return config;
}

// Subsets of k out of n.
long Choose(long n, long k) {
  if (k < 0 || k > n) return 0;
  long c = 1;
  // After step i, c is the number of i-subsets of n - k + i things, a whole number, so the
  // division is exact. Choose(10, 2) goes 1, 9, 9 * 10 / 2 = 45. The caller limits n to 24 and k
  // to 4, which keeps the products far from overflow.
  for (long i = 1; i <= k; ++i) c = c * (n - k + i) / i;
  return c;
}

void FillDtmf(const ModemOptions& options, audio_ondelnet::DtmfModemConfig* config) {
  config->bytes_in_token = TokenBytes(options);
  config->use_parity_symbol = options.parity;
  config->tone_frequencies = options.tones;
  // The default plan's symbol table is made for tone pairs; another count
  // rebuilds it from the default tones.
  if (config->tone_frequencies.empty() && options.tones_per_symbol != 2) {
    config->tone_frequencies = audio_ondelnet::DtmfEncoderParams().tone_frequencies;
  }
  config->tones_per_symbol = options.tones_per_symbol;
  // The ADSR window scales with the frame: 20 % attack, 20 % decay, 40 %
  // sustain, 20 % release, as the defaults for 50 ms.
  config->window_duration = options.symbol_seconds;
  config->attack_time = 0.2f * options.symbol_seconds;
  config->decay_time = 0.2f * options.symbol_seconds;
  config->sustain_time = 0.4f * options.symbol_seconds;
  config->release_time = 0.2f * options.symbol_seconds;
}

audio_ondelnet::DtmfEncoderParams DtmfPlan(const ModemOptions& options) {
  audio_ondelnet::DtmfModemConfig config;
  FillDtmf(options, &config);
  audio_ondelnet::DtmfEncoderParams plan;
  audio_ondelnet::MakeDtmfEncoderParams(config, &plan);
  return plan;
}

// Highest frequency of the modem's band, Hz.
double BandTop(const ModemOptions& options) {
  // The chip rate is the synthesis rate over the samples per chip: with --brisktone 48000 / 16 =
  // 3000 Hz, so a carrier of 18500 Hz reaches 21500 Hz.
  if (options.modem == Modem::kDsss) {
    const auto w = DsssWaveform(options);
    // Carrier plus the main lobe of the chips.
    return options.carrier + w.sample_rate / w.upsampling_factor;
  }
  const auto plan = DtmfPlan(options);
  double top = 0;
  for (float f : plan.tone_frequencies) top = std::max<double>(top, f);
  // A tenth on top leaves a margin above the highest tone, so 2000 Hz counts as 2200 Hz.
  return top * 1.1;
}

}  // namespace

void AddBroadcastOptions(CLI::App* app, double* silence, int* repeat, double* gap) {
  app->add_option("--silence", *silence, "s of silence before and after the token")
      ->check(CLI::Range(0.0, 60.0))
      ->capture_default_str();
  app->add_option("--repeat", *repeat, "times the token is sent")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app->add_option("--gap", *gap, "s of silence between repeats")
      ->check(CLI::Range(0.0, 60.0))
      ->capture_default_str();
}

const char* ModemName(Modem modem) {
  return modem == Modem::kDsss ? "dsss" : "dtmf";
}

void AddModemOptions(CLI::App* app, ModemOptions* options) {
  const std::map<std::string, Modem> modems = {{"dsss", Modem::kDsss},
                                               {"dtmf", Modem::kDtmf}};
  app->add_option("-m,--modem", options->modem, "dsss (18.5 kHz spread spectrum) or dtmf")
      ->transform(CLI::CheckedTransformer(modems, CLI::ignore_case).description(""))
      ->option_text("dsss|dtmf (default dsss)");
  app->add_option("--token-bytes", options->token_bytes,
                  "bytes per token on the air, CRC included (default 8 dsss, 5 dtmf)");
  app->add_option("--crc", options->crc_bytes, "CRC bytes in the token: 2 or 0")
      ->check(CLI::IsMember({0, 2}))
      ->capture_default_str();
  app->add_flag("--parity", options->parity, "a parity symbol follows the message");
  app->add_flag("--brisktone", options->brisktone,
                "the DSSS waveform the brisktone gate listens for (16 samples per chip at 48 kHz)");
  app->add_option("--carrier", options->carrier, "DSSS carrier, Hz")->capture_default_str();
  app->add_option("--chip-samples", options->chip_samples,
                  "DSSS samples per chip at the synthesis rate (default 15, 16 with --brisktone)");
  app->add_option("--code-taps", options->code_taps, "DSSS code register length (code of 2^n - 1 chips)")
      ->capture_default_str();
  app->add_option("--code", options->code_number, "DSSS code number")->capture_default_str();
  app->add_option("--tones", options->tones, "DTMF tone frequencies, Hz (default: the built-in plan)")
      ->delimiter(',');
  app->add_option("--tones-per-symbol", options->tones_per_symbol, "DTMF tones sounded together")
      ->capture_default_str();
  app->add_option("--symbol-seconds", options->symbol_seconds, "DTMF symbol duration")
      ->capture_default_str();
}

void AddReceiverOptions(CLI::App* app, audio_ondelnet::ReceiverOptions* receiver,
                        const std::string& what) {
  std::string help = what + ", comma-separated, or all or none:";
  for (const auto& o : audio_ondelnet::kReceiverOptionNames) {
    help += std::string(" ") + o.name + " (" + o.help + ");";
  }
  help.back() = '.';
  // The function runs during parsing, so |receiver| must still exist then; text that
  // ParseReceiverOptions rejects ends parsing with its message.
  app->add_option_function<std::string>(
         "--receiver-options",
         [receiver](const std::string& text) {
           std::string error;
           if (!audio_ondelnet::ParseReceiverOptions(text, receiver, &error)) {
             // Exit status 1, as for the commands' other bad input.
             throw CLI::ValidationError("--receiver-options: " + error, 1);
           }
         },
         help)
      ->type_name("LIST");
}

audio_ondelnet::ReceiverOptions DefaultDecodeReceiver() {
  audio_ondelnet::ReceiverOptions all;
  std::string error;
  audio_ondelnet::ParseReceiverOptions("all", &all, &error);
  return all;
}

int TokenBytes(const ModemOptions& options) {
  if (options.token_bytes > 0) return options.token_bytes;
  return options.modem == Modem::kDsss ? 8 : 5;
}

int MessageBytes(const ModemOptions& options) {
  // With the 2-byte CRC the default DSSS token carries 8 - 2 = 6 bytes and the default DTMF token
  // 5 - 2 = 3. The result can be 0 or negative until CheckModemOptions has passed.
  return TokenBytes(options) - options.crc_bytes;
}

std::string CheckModemOptions(const ModemOptions& options) {
  std::ostringstream error;
  const int token = TokenBytes(options);
  // The command line allows only these; programs reach here directly.
  if (options.crc_bytes != 0 && options.crc_bytes != 2) {
    error << "--crc must be 2 or 0, not " << options.crc_bytes;
  } else if (token < 1 || token > 64) {
    error << "--token-bytes must be 1 to 64, not " << token;
  } else if (MessageBytes(options) < 1) {
    error << "a token of " << token << " bytes has no room for a message beside "
          << options.crc_bytes << " CRC bytes";
  } else if (options.modem == Modem::kDsss) {
    const auto w = DsssWaveform(options);
    const auto& table = audio_ondelnet::kLfsrTapTable;
    const int max_taps = audio_ondelnet::kMinTaps + static_cast<int>(table.size()) - 1;
    if (options.code_taps < audio_ondelnet::kMinTaps || options.code_taps > max_taps) {
      error << "--code-taps must be " << audio_ondelnet::kMinTaps << " to " << max_taps
            << ", not " << options.code_taps;
    } else if (options.code_number < 0 ||
               options.code_number >= static_cast<int>(
                   table[options.code_taps - audio_ondelnet::kMinTaps].size())) {
      error << "--code must be 0 to "
            << table[options.code_taps - audio_ondelnet::kMinTaps].size() - 1
            << " for " << options.code_taps << " taps, not " << options.code_number;
    } else if (w.upsampling_factor < 4 || w.upsampling_factor > 64 ||
               w.upsampling_factor % w.baseband_decimation_factor != 0) {
      error << "--chip-samples must be 4 to 64 and a multiple of "
            << w.baseband_decimation_factor << ", not " << w.upsampling_factor;
    } else if (!(options.carrier >= 1000.0f) ||
               !(options.carrier + w.sample_rate / w.upsampling_factor < w.sample_rate / 2)) {
      error << "--carrier " << options.carrier << " Hz does not fit below half the "
            << w.sample_rate << " Hz synthesis rate with its "
            << w.sample_rate / w.upsampling_factor << " Hz chip band";
    }
  } else {
    if (options.tones_per_symbol < 1 || options.tones_per_symbol > 4) {
      error << "--tones-per-symbol must be 1 to 4, not " << options.tones_per_symbol;
    } else if (!options.tones.empty() &&
               (options.tones.size() <= static_cast<size_t>(options.tones_per_symbol) ||
                options.tones.size() > 24)) {
      error << "--tones needs more than --tones-per-symbol (" << options.tones_per_symbol
            << ") and at most 24 frequencies";
    } else if (const long n = options.tones.empty() ? 10 : static_cast<long>(options.tones.size());
               Choose(n, options.tones_per_symbol) < 3 ||
               Choose(n, options.tones_per_symbol) > n * (n - 1) / 2) {
      // The symbol table holds every tones_per_symbol-subset of the tones;
      // the plan allows at least 3 and at most as many symbols as tone pairs.
      error << "--tones-per-symbol " << options.tones_per_symbol << " of " << n
            << " tones gives " << Choose(n, options.tones_per_symbol)
            << " symbols; the plan needs 3 to " << n * (n - 1) / 2;
    } else if (!(options.symbol_seconds >= 0.01f && options.symbol_seconds <= 1.0f)) {
      error << "--symbol-seconds must be 0.01 to 1, not " << options.symbol_seconds;
    } else {
      for (float f : options.tones) {
        if (!(f >= 100.0f && f <= 20000.0f)) {
          error << "DTMF tones must be 100 to 20000 Hz, not " << f;
          break;
        }
      }
    }
  }
  return error.str();
}

void ModemBand(const ModemOptions& options, double* low, double* high) {
  *high = BandTop(options);
  if (options.modem == Modem::kDsss) {
    const auto w = DsssWaveform(options);
    *low = std::max(0.0, static_cast<double>(options.carrier) - w.sample_rate / w.upsampling_factor);
    return;
  }
  const auto plan = DtmfPlan(options);
  double bottom = *high;
  for (float f : plan.tone_frequencies) bottom = std::min<double>(bottom, f);
  *low = bottom * 0.9;
}

std::vector<int> SupportedRates(const ModemOptions& options) {
  std::vector<int> rates;
  for (int rate : kCommonRates) {
    if (CheckSampleRate(options, rate).empty()) rates.push_back(rate);
  }
  return rates;
}

// A rate that is not a number fails the comparisons and gets the message. The band must end
// strictly below half the rate: 21500 Hz fits 44100 (half is 22050) but not 32000 (half is 16000).
std::string CheckSampleRate(const ModemOptions& options, double rate) {
  // Up to 192 kHz the decoders' resamplers stay small; above, and where the
  // band does not fit below half the rate, the modem cannot work.
  if (rate >= 4000 && rate <= 192000 && BandTop(options) < rate / 2) return "";
  std::ostringstream error;
  error << "unsupported sample rate " << rate << " Hz for " << ModemName(options.modem)
        << " (its band reaches " << std::lround(BandTop(options))
        << " Hz); rates that work: ";
  bool first = true;
  for (int r : kCommonRates) {
    if (BandTop(options) < r / 2.0) {
      error << (first ? "" : ", ") << r;
      first = false;
    }
  }
  // The smallest whole rate whose half lies strictly above the band: 21500 Hz gives 43001.
  error << " (any rate from " << static_cast<int>(std::floor(2 * BandTop(options)) + 1)
        << " to 192000 Hz)";
  return error.str();
}

int SymbolsPerToken(const ModemOptions& options) {
  // For both modems, one symbol is added to those that carry the bytes, and another when parity is
  // on.
  if (options.modem == Modem::kDsss) {
    const auto w = DsssWaveform(options);
    return audio_ondelnet::SymbolsInToken(w.token_length_bytes, w.bits_per_symbol) + 1 +
           (w.use_parity_symbol ? 1 : 0);
  }
  const auto plan = DtmfPlan(options);
  return audio_ondelnet::GetSymbolsInToken(plan) + 1 + (plan.use_parity_symbol ? 1 : 0);
}

double TokenSeconds(const ModemOptions& options) {
  if (options.modem == Modem::kDsss) {
    const auto w = DsssWaveform(options);
    const auto coder = audio_ondelnet::MakeSymbolWaveCoderParams(w);
    return audio_ondelnet::TokenDurationInSeconds(
        coder, audio_ondelnet::SymbolsInToken(w.token_length_bytes, w.bits_per_symbol),
        w.use_parity_symbol);
  }
  return audio_ondelnet::GetTokenDuration(DtmfPlan(options));
}

audio_ondelnet::DsssEncoderConfig DsssEncoder(const ModemOptions& options, int rate) {
  audio_ondelnet::DsssEncoderConfig config;
  // The cast assigns only the waveform part shared with the decoder and leaves the encoder's own
  // fields alone. The synthesis rate stays in sample_rate and the output rate has its own field,
  // so the two can differ, such as 48000 and 44100.
  static_cast<audio_ondelnet::DsssModemConfig&>(config) = DsssWaveform(options);
  config.broadcast_sample_rate = rate;
  return config;
}

audio_ondelnet::DtmfModemConfig DtmfEncoder(const ModemOptions& options) {
  audio_ondelnet::DtmfModemConfig config;
  FillDtmf(options, &config);
  return config;
}

audio_ondelnet::DsssDecoderConfig DsssDecoder(const ModemOptions& options,
                                              float rate, int channels) {
  audio_ondelnet::DsssDecoderConfig config;
  // This must be the same waveform as in DsssEncoder, or the receiver would look for another
  // signal. use_brisktone is set separately, since DsssWaveform takes only the chip length,
  // decimation and synthesis rate from that choice.
  static_cast<audio_ondelnet::DsssModemConfig&>(config) = DsssWaveform(options);
  config.use_brisktone = options.brisktone;
  config.receiver_options = options.receiver;
  config.received_sample_rate = rate;
  config.num_channels = channels;
  return config;
}

audio_ondelnet::DtmfDecoderConfig DtmfDecoder(const ModemOptions& options,
                                              float rate, int channels) {
  audio_ondelnet::DtmfDecoderConfig config;
  FillDtmf(options, &config);
  config.receiver_options = options.receiver;
  config.received_sample_rate = rate;
  config.num_channels = channels;
  return config;
}

}  // namespace ondel
