/*
 * Checks option validation and derived sizes without running a modem. Each test starts from
 * default options, changes a field or two, and compares the returned number or message; an empty
 * message means accepted.
 */
#include "tools/ondel/modem_options.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ondel {
namespace {

using ::testing::HasSubstr;

TEST(ModemOptionsTest, DefaultsAreTheApplicationsModems) {
  ModemOptions dsss;
  EXPECT_EQ(CheckModemOptions(dsss), "");
  // token_bytes is still 0 here, so the size comes from the modem's default: 8 bytes less 2 of CRC
  // leave 6 for the message.
  EXPECT_EQ(TokenBytes(dsss), 8);
  EXPECT_EQ(MessageBytes(dsss), 6);
  EXPECT_NEAR(TokenSeconds(dsss), 0.73435, 1e-4);
  ModemOptions dtmf;
  dtmf.modem = Modem::kDtmf;
  EXPECT_EQ(CheckModemOptions(dtmf), "");
  EXPECT_EQ(TokenBytes(dtmf), 5);
  EXPECT_EQ(MessageBytes(dtmf), 3);
}

TEST(ModemOptionsTest, RatesThatCarryTheBand) {
  ModemOptions dsss;
  EXPECT_THAT(SupportedRates(dsss), ::testing::ElementsAre(44100, 48000, 88200, 96000, 176400, 192000));
  // Half of 32000 Hz is 16000 Hz, below the 18500 Hz carrier, so this rate cannot hold the signal.
  const std::string error = CheckSampleRate(dsss, 32000);
  EXPECT_THAT(error, HasSubstr("unsupported sample rate 32000 Hz"));
  EXPECT_THAT(error, HasSubstr("rates that work: 44100, 48000"));
  ModemOptions dtmf;
  dtmf.modem = Modem::kDtmf;
  EXPECT_EQ(CheckSampleRate(dtmf, 8000), "");
  // One above 192000, the highest rate listed for DSSS: a low band does not lift the upper limit.
  EXPECT_THAT(CheckSampleRate(dtmf, 192001), HasSubstr("unsupported"));
}

TEST(ModemOptionsTest, UnbuildableChoicesAreRefusedWithTheReason) {
  struct Case {
    void (*set)(ModemOptions*);
    const char* says;
  };
  // Each row should break one rule only, so that no other message comes first: the row with a 50
  // Hz tone has three tones, since two tones taken two at a time are already refused for their
  // number.
  const Case cases[] = {
      {[](ModemOptions* o) { o->token_bytes = 2; }, "no room for a message"},
      {[](ModemOptions* o) { o->token_bytes = 65; }, "1 to 64"},
      {[](ModemOptions* o) { o->crc_bytes = 1; }, "--crc must be 2 or 0, not 1"},
      {[](ModemOptions* o) { o->code_taps = 4; }, "--code-taps must be 5 to 11"},
      {[](ModemOptions* o) { o->code_number = 3; o->code_taps = 5; }, "--code must be 0 to 2"},
      {[](ModemOptions* o) { o->chip_samples = 16; }, "multiple of 3"},
      {[](ModemOptions* o) { o->carrier = 21000; }, "does not fit"},
      {[](ModemOptions* o) { o->modem = Modem::kDtmf; o->tones = {1000, 2000}; }, "more than"},
      {[](ModemOptions* o) { o->modem = Modem::kDtmf; o->tones = {50, 1000, 2000}; }, "100 to 20000"},
      {[](ModemOptions* o) { o->modem = Modem::kDtmf; o->symbol_seconds = 0; }, "--symbol-seconds"},
      // 210 symbols from 10 tones: more than the 45 tone pairs.
      {[](ModemOptions* o) { o->modem = Modem::kDtmf; o->tones_per_symbol = 4; }, "gives 210 symbols"},
  };
  for (const Case& c : cases) {
    ModemOptions o;
    c.set(&o);
    // A choice accepted by mistake gives an empty message, which contains none of these texts, so
    // it fails here too.
    EXPECT_THAT(CheckModemOptions(o), HasSubstr(c.says));
  }
}

}  // namespace
}  // namespace ondel
