#include "audio/ondelnet/receiver_options.h"

#include "audio/dsp/logging.h"

namespace audio_ondelnet {

bool ReceiverOptionsFromFlags(int32_t flags, ReceiverOptions* options) {
  CHECK(options != nullptr);
  if ((flags & ~kAllReceiverOptionFlags) != 0) return false;
  options->track_frame_period = (flags & kTrackFramePeriod) != 0;
  options->select_signal_frames = (flags & kSelectSignalFrames) != 0;
  options->dtmf_common_tone_level = (flags & kDtmfCommonToneLevel) != 0;
  options->crc_list_decoding = (flags & kCrcListDecoding) != 0;
  return true;
}

}  // namespace audio_ondelnet
