// Receiver choices beyond the decoders' standard behaviour. All are off by
// default, and with every one off the decoders behave exactly as without
// this record; the on-air format never depends on them, so any transmitter
// is received either way.
#ifndef AUDIO_ONDELNET_RECEIVER_OPTIONS_H_
#define AUDIO_ONDELNET_RECEIVER_OPTIONS_H_

#include <cstdint>
#include <string>

namespace audio_ondelnet {

struct ReceiverOptions {
  // DSSS: follow a frame period that Doppler time-scaling has stretched or
  // shrunk (about 1.9 baseband samples per frame at 1 m/s). The acquisition
  // scores are smoothed along the frame starts of every drift up to the one
  // of max_meters_per_second, and frame starts are grouped on the grid of the
  // drift found (frame_period_tracker.h).
  bool track_frame_period = false;

  // DSSS: only the frames of the decoded group whose raw acquisition peak
  // reaches a fraction of the group's median peak give symbol scores; the
  // noise-only frames that smoothing adds at a token's edges, and noise
  // peaks near the grid, no longer blur the token selector's slots
  // (signal_frame_selector.h).
  bool select_signal_frames = false;

  // DTMF: every tone's strength is divided by the strongest tone's peak
  // level (a cross-frequency weight of 1) instead of mostly by its own.
  // With its own level, a tone that no symbol sounded for a while is scaled
  // up to whatever reaches it, so speech 20 dB below the token scores like a
  // sounding tone and spoils symbols; the common level keeps it at its true
  // share. Costs robustness to a strongly uneven speaker response.
  bool dtmf_common_tone_level = false;

  // DSSS, with a CRC: when no candidate of the token selector passes its
  // CRC, the likeliest few symbol combinations of the decoded group are
  // checked too, and the first that passes is the token (list decoding,
  // token_list_decoder.h). A lone token in strong noise mostly misses by one
  // or two symbols that were close calls. Only groups well above the noise
  // get a list, and it is short (16), so noise gives none and a group whose
  // token cannot pass gives a wrong one about once in 4096.
  bool crc_list_decoding = false;
};

// The options as one integer of flags, for callers that pass them across a
// language boundary (the decoder natives): bit 0 track_frame_period, bit 1
// select_signal_frames, bit 2 dtmf_common_tone_level, bit 3
// crc_list_decoding. Later options take the next bits.
enum ReceiverOptionFlag : int32_t {
  kTrackFramePeriod = 1 << 0,
  kSelectSignalFrames = 1 << 1,
  kDtmfCommonToneLevel = 1 << 2,
  kCrcListDecoding = 1 << 3,
  kAllReceiverOptionFlags = kTrackFramePeriod | kSelectSignalFrames |
                            kDtmfCommonToneLevel | kCrcListDecoding,
};

// Sets |options| (required) from |flags| and returns true; flags outside
// kAllReceiverOptionFlags are refused with false and |options| untouched.
bool ReceiverOptionsFromFlags(int32_t flags, ReceiverOptions* options);

// The flags of |options|: the inverse of ReceiverOptionsFromFlags.
int32_t ReceiverOptionFlags(const ReceiverOptions& options);

// The options as people name them (command lines, reports, results files):
// one row per option, in flag order. A new option is one more row here.
struct ReceiverOptionName {
  const char* name;
  int32_t flag;
  bool ReceiverOptions::*field;
  const char* help;  // a few words for command-line help
};
inline constexpr ReceiverOptionName kReceiverOptionNames[] = {
    {"track-frame-period", kTrackFramePeriod, &ReceiverOptions::track_frame_period,
     "DSSS: follow a Doppler-stretched frame period"},
    {"select-signal-frames", kSelectSignalFrames, &ReceiverOptions::select_signal_frames,
     "DSSS: symbol scores only from frames with a signal peak"},
    {"dtmf-common-tone-level", kDtmfCommonToneLevel, &ReceiverOptions::dtmf_common_tone_level,
     "DTMF: tone strengths against the strongest tone's level"},
    {"crc-list-decoding", kCrcListDecoding, &ReceiverOptions::crc_list_decoding,
     "DSSS with a CRC: check the likeliest symbol alternatives"},
};

// Parses a comma-separated list of option names, or "all" or "none" alone
// ("" is none too), into |options| (required); later lists replace earlier
// ones, so every option named is on and every other off. False with
// |error| (required) naming the unknown word and the known ones, and
// |options| untouched.
bool ParseReceiverOptions(const std::string& text, ReceiverOptions* options,
                          std::string* error);

// The names of the options set in |options|, comma-separated in table
// order; "none" when none is set. ParseReceiverOptions takes it back.
std::string ReceiverOptionNames(const ReceiverOptions& options);

// The known words of ParseReceiverOptions, comma-separated: every name, then
// all and none.
std::string KnownReceiverOptionWords();

}  // namespace audio_ondelnet

#endif  // AUDIO_ONDELNET_RECEIVER_OPTIONS_H_
