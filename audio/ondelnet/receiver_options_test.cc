#include "audio/ondelnet/receiver_options.h"

#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

TEST(ReceiverOptionsTest, DefaultsAreOff) {
  const ReceiverOptions options;
  EXPECT_FALSE(options.track_frame_period);
  EXPECT_FALSE(options.select_signal_frames);
  EXPECT_FALSE(options.dtmf_common_tone_level);
}

TEST(ReceiverOptionsTest, FromFlags) {
  const struct {
    int32_t flags;
    bool accepted, track, select, common;
  } cases[] = {
      {0, true, false, false, false},
      {kTrackFramePeriod, true, true, false, false},
      {kSelectSignalFrames, true, false, true, false},
      {kDtmfCommonToneLevel, true, false, false, true},
      {kAllReceiverOptionFlags, true, true, true, true},
      {1 << 3, false, true, true, true},  // refused: options keep their values
      {-1, false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    ReceiverOptions options;
    options.track_frame_period = true;
    options.select_signal_frames = true;
    options.dtmf_common_tone_level = true;
    EXPECT_EQ(ReceiverOptionsFromFlags(c.flags, &options), c.accepted);
    EXPECT_EQ(options.track_frame_period, c.track);
    EXPECT_EQ(options.select_signal_frames, c.select);
    EXPECT_EQ(options.dtmf_common_tone_level, c.common);
  }
}

}  // namespace
}  // namespace audio_ondelnet
