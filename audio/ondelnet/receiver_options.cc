/*
 * Converts a set of receiver options between its struct, a bit mask and a comma-separated text.
 * Most conversions walk the table kReceiverOptionNames, whose entries tie a name and a flag to a
 * member pointer into ReceiverOptions. ReceiverOptionsFromFlags names the fields itself, so a new
 * option needs a line there as well as a table entry.
 */
#include "audio/ondelnet/receiver_options.h"

#include "audio/dsp/logging.h"

namespace audio_ondelnet {

bool ReceiverOptionsFromFlags(int32_t flags, ReceiverOptions* options) {
  CHECK(options != nullptr);
  // Rejects unknown bits before the first write, so a failed call leaves *options unchanged.
  if ((flags & ~kAllReceiverOptionFlags) != 0) return false;
  options->track_frame_period = (flags & kTrackFramePeriod) != 0;
  options->select_signal_frames = (flags & kSelectSignalFrames) != 0;
  options->dtmf_common_tone_level = (flags & kDtmfCommonToneLevel) != 0;
  options->crc_list_decoding = (flags & kCrcListDecoding) != 0;
  return true;
}

int32_t ReceiverOptionFlags(const ReceiverOptions& options) {
  int32_t flags = 0;
  for (const ReceiverOptionName& o : kReceiverOptionNames) {
    if (options.*o.field) flags |= o.flag;
  }
  return flags;
}

std::string KnownReceiverOptionWords() {
  std::string words;
  for (const ReceiverOptionName& o : kReceiverOptionNames) {
    words += o.name;
    words += ", ";
  }
  return words + "all, none";
}

bool ParseReceiverOptions(const std::string& text, ReceiverOptions* options,
                          std::string* error) {
  CHECK(options != nullptr);
  CHECK(error != nullptr);
  if (text.empty() || text == "none") {
    *options = ReceiverOptions();
    return true;
  }
  // Collects the result apart from *options, which therefore keeps its old value when a later word
  // is wrong.
  ReceiverOptions parsed;
  if (text == "all") {
    for (const ReceiverOptionName& o : kReceiverOptionNames) parsed.*o.field = true;
    *options = parsed;
    return true;
  }
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string word =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const ReceiverOptionName* found = nullptr;
    for (const ReceiverOptionName& o : kReceiverOptionNames) {
      // The match is exact: a space after a comma makes the word unknown, as does the empty word
      // after a trailing comma. Repeated names are harmless.
      if (word == o.name) found = &o;
    }
    if (found == nullptr) {
      if (word == "all" || word == "none") {
        *error = "'" + word + "' stands alone, not in a list of receiver option names";
      } else {
        *error = "unknown receiver option '" + word + "'; known: " + KnownReceiverOptionWords();
      }
      return false;
    }
    parsed.*found->field = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *options = parsed;
  return true;
}

std::string ReceiverOptionNames(const ReceiverOptions& options) {
  std::string names;
  for (const ReceiverOptionName& o : kReceiverOptionNames) {
    if (!(options.*o.field)) continue;
    if (!names.empty()) names += ",";
    names += o.name;
  }
  // Gives "none" for an empty set, which ParseReceiverOptions reads back as the defaults.
  return names.empty() ? "none" : names;
}

}  // namespace audio_ondelnet
