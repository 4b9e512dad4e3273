#include "audio/ondelnet/receiver_options.h"

#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

TEST(ReceiverOptionsTest, DefaultsAreOff) {
  const ReceiverOptions options;
  EXPECT_FALSE(options.track_frame_period);
  EXPECT_FALSE(options.select_signal_frames);
  EXPECT_FALSE(options.dtmf_common_tone_level);
  EXPECT_FALSE(options.crc_list_decoding);
}

TEST(ReceiverOptionsTest, FromFlags) {
  const struct {
    int32_t flags;
    bool accepted, track, select, common, list;
  } cases[] = {
      {0, true, false, false, false, false},
      {kTrackFramePeriod, true, true, false, false, false},
      {kSelectSignalFrames, true, false, true, false, false},
      {kDtmfCommonToneLevel, true, false, false, true, false},
      {kCrcListDecoding, true, false, false, false, true},
      {kAllReceiverOptionFlags, true, true, true, true, true},
      // Refused: the options keep their values.
      {1 << 4, false, true, true, true, true},
      {-1, false, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    ReceiverOptions options;
    options.track_frame_period = true;
    options.select_signal_frames = true;
    options.dtmf_common_tone_level = true;
    options.crc_list_decoding = true;
    EXPECT_EQ(ReceiverOptionsFromFlags(c.flags, &options), c.accepted);
    EXPECT_EQ(options.track_frame_period, c.track);
    EXPECT_EQ(options.select_signal_frames, c.select);
    EXPECT_EQ(options.dtmf_common_tone_level, c.common);
    EXPECT_EQ(options.crc_list_decoding, c.list);
  }
}

}  // namespace
}  // namespace audio_ondelnet
