/*
 * Checks that receiver options convert between the struct of bools, the integer of flags and the
 * comma-separated names, and that refused input leaves them untouched. The conversion cases start
 * from options with fields already set, so a conversion that only adds to old values, or writes
 * before its input is accepted, fails. The loops over kReceiverOptionNames tie the table to the
 * flag enum, so a flag added to kAllReceiverOptionFlags without a row fails here.
 */
#include "audio/ondelnet/receiver_options.h"

#include <string>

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
    // All four start on, so an accepted value must also clear fields: flags 1 has to turn three of
    // them off. The refused rows expect all four still on; -1 contains every known bit as well, so
    // masking off the unknown ones would not pass.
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

TEST(ReceiverOptionsTest, NamesParseIntoFlagsAndBack) {
  const struct {
    const char* text;
    int32_t flags;
    const char* names;
  } cases[] = {
      {"", 0, "none"},
      {"none", 0, "none"},
      {"all", kAllReceiverOptionFlags, nullptr},
      {"track-frame-period", kTrackFramePeriod, "track-frame-period"},
      {"dtmf-common-tone-level,track-frame-period", kTrackFramePeriod | kDtmfCommonToneLevel,
       "track-frame-period,dtmf-common-tone-level"},
      {"select-signal-frames,select-signal-frames", kSelectSignalFrames, "select-signal-frames"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ReceiverOptions options;
    options.select_signal_frames = true;  // replaced, not added to
    std::string error;
    ASSERT_TRUE(ParseReceiverOptions(c.text, &options, &error)) << error;
    // The order of the words does not matter here: the dtmf, track pair gives 4 | 1 = 5, and its
    // names come back in table order.
    EXPECT_EQ(ReceiverOptionFlags(options), c.flags);
    const std::string names = ReceiverOptionNames(options);
    // A null names marks the row for "all", whose list grows with the table; the round trip below
    // still covers it.
    if (c.names != nullptr) {
      EXPECT_EQ(names, c.names);
    }
    ReceiverOptions again;
    ASSERT_TRUE(ParseReceiverOptions(names, &again, &error)) << error;
    EXPECT_EQ(ReceiverOptionFlags(again), c.flags);
  }
}

TEST(ReceiverOptionsTest, EveryFlagHasOneNamedRow) {
  int32_t flags = 0;
  for (const ReceiverOptionName& o : kReceiverOptionNames) {
    SCOPED_TRACE(o.name);
    // No bit may repeat: after two rows flags is 3, so the third row's 4 passes and another 1 or 2
    // would not.
    EXPECT_EQ(flags & o.flag, 0);
    flags |= o.flag;
    ReceiverOptions options;
    ASSERT_TRUE(ReceiverOptionsFromFlags(o.flag, &options));
    EXPECT_TRUE(options.*o.field);
    // Equality with the single name also shows that no other option was set.
    EXPECT_EQ(ReceiverOptionNames(options), o.name);
  }
  EXPECT_EQ(flags, kAllReceiverOptionFlags);
}

TEST(ReceiverOptionsTest, UnknownWordsAreRefusedByName) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"track", "unknown receiver option 'track'"},
      {"track-frame-period,,select-signal-frames", "unknown receiver option ''"},
      {"track-frame-period,", "unknown receiver option ''"},
      {"Track-Frame-Period", "unknown receiver option 'Track-Frame-Period'"},
      {"all,track-frame-period", "'all' stands alone"},
      {"none,track-frame-period", "'none' stands alone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ReceiverOptions options;
    // One option is on beforehand, so both clearing the options early and keeping the valid words
    // of a refused list would change the final flags.
    options.track_frame_period = true;
    std::string error;
    EXPECT_FALSE(ParseReceiverOptions(c.text, &options, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // rfind from position 0 is a prefix test; the "stands alone" errors are not required to list
    // the known words.
    if (error.rfind("unknown", 0) == 0) {
      // Every known word, the table's names first.
      std::string known = "; known: ";
      for (const ReceiverOptionName& o : kReceiverOptionNames) known += std::string(o.name) + ", ";
      EXPECT_NE(error.find(known + "all, none"), std::string::npos) << error;
    }
    EXPECT_EQ(ReceiverOptionFlags(options), kTrackFramePeriod);
  }
}

}  // namespace
}  // namespace audio_ondelnet
