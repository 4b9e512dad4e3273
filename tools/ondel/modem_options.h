// The modem a command works with, as people choose it on the command line,
// and its checks: every choice is validated here, with a message that says
// what would work, before the modem's engines (whose checks are fatal) see
// it.
#ifndef TOOLS_ONDEL_MODEM_OPTIONS_H_
#define TOOLS_ONDEL_MODEM_OPTIONS_H_

#include <string>
#include <vector>

#include "audio/ondelnet/receiver_options.h"
#include "audiomodem/audio_modem_factory.h"

namespace CLI {
class App;
}

namespace ondel {

enum class Modem { kDsss, kDtmf };

struct ModemOptions {
  Modem modem = Modem::kDsss;
  // Bytes on the air, CRC included; 0 means the modem's default (8 for DSSS,
  // 5 for DTMF).
  int token_bytes = 0;
  int crc_bytes = 2;  // 0 or 2
  bool parity = false;
  // The DSSS waveform the brisktone gate is tuned to (16 samples per chip at
  // 48 kHz) instead of the default one.
  bool brisktone = false;
  // DSSS waveform; 0 means the default.
  float carrier = 18500.0f;
  int chip_samples = 0;
  int code_taps = 7;
  int code_number = 0;
  // DTMF tone plan; empty means the default plan.
  std::vector<float> tones;
  int tones_per_symbol = 2;
  float symbol_seconds = 0.05f;
  // Receiver choices beyond the standard receivers; all off by default.
  // They change only how the decoders listen, never the air.
  audio_ondelnet::ReceiverOptions receiver;
};

// Adds the modem options (--modem, --token-bytes, --crc, ...) to |app|.
void AddModemOptions(CLI::App* app, ModemOptions* options);

// Adds --receiver-options=LIST (names of receiver_options.h, all or none)
// setting |receiver|, with |what| leading its help; a bad name ends the
// command with its message and exit status 1.
void AddReceiverOptions(CLI::App* app, audio_ondelnet::ReceiverOptions* receiver,
                        const std::string& what = "receiver options (default none)");

// The receiver a user of decode and scores gets without --receiver-options:
// every option, each engine using those that apply to it (they decode more
// in every condition measured and cost at most a few times the standard
// receiver's CPU; see docs/receivers). "none" is the standard receiver.
audio_ondelnet::ReceiverOptions DefaultDecodeReceiver();
// The help of --receiver-options for decode and scores.
inline constexpr char kDecodeReceiverHelp[] =
    "receiver options (default all; none for the standard receiver)";

// The options of a broadcast (--silence, --repeat, --gap) with their
// ranges, for encode and play alike; the defaults are the caller's values.
void AddBroadcastOptions(CLI::App* app, double* silence, int* repeat, double* gap);

// "dsss" or "dtmf".
const char* ModemName(Modem modem);

// Bytes per token on the air for |options|.
int TokenBytes(const ModemOptions& options);
// Message bytes: token bytes less the CRC bytes.
int MessageBytes(const ModemOptions& options);

// Empty when the options describe a modem that can be built; otherwise what
// is wrong and what would work.
std::string CheckModemOptions(const ModemOptions& options);

// Empty when audio at |rate| Hz can carry the modem's band; otherwise a
// message naming the rates that work.
std::string CheckSampleRate(const ModemOptions& options, double rate);

// The band the modem's signal occupies, Hz: the DSSS carrier with the main
// lobe of its chips on either side, or the DTMF plan's tones with a 10 %
// margin.
void ModemBand(const ModemOptions& options, double* low, double* high);

// The usual capture rates that work with |options|.
std::vector<int> SupportedRates(const ModemOptions& options);

// Symbols of one token on the air: start or spacer, message, parity.
int SymbolsPerToken(const ModemOptions& options);

// Seconds of one token on the air.
double TokenSeconds(const ModemOptions& options);

// The factory records for |options| (already checked) at |rate| Hz with
// |channels| channels.
audio_ondelnet::DsssEncoderConfig DsssEncoder(const ModemOptions& options, int rate);
audio_ondelnet::DtmfModemConfig DtmfEncoder(const ModemOptions& options);
audio_ondelnet::DsssDecoderConfig DsssDecoder(const ModemOptions& options,
                                              float rate, int channels);
audio_ondelnet::DtmfDecoderConfig DtmfDecoder(const ModemOptions& options,
                                              float rate, int channels);

}  // namespace ondel

#endif  // TOOLS_ONDEL_MODEM_OPTIONS_H_
