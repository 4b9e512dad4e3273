#include "tools/ondel/sweep.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ondel {
namespace {

using ::testing::HasSubstr;

TEST(SweepTest, EveryReceiverDecodesAQuietTrialAndNamesItsCommands) {
  const SweepSettings settings = DefaultSweep();
  for (SweepModem modem : {SweepModem::kDsss, SweepModem::kDtmf, SweepModem::kBrisktone}) {
    SCOPED_TRACE(SweepModemName(modem));
    Trial trial;
    trial.modem = modem;
    trial.axis = Axis::kSnr;
    trial.value = 10;
    trial.seed = 42;
    std::string error;
    ASSERT_TRUE(RunTrial(settings, &trial, &error)) << error;
    EXPECT_TRUE(trial.decoded);
    EXPECT_EQ(trial.other_tokens, 0);
    EXPECT_EQ(trial.message, TrialMessage(SweepModemOptions(modem), 42));
    const std::string commands = ReproduceCommands(settings, trial);
    EXPECT_THAT(commands, HasSubstr("--seed 42 --snr 10 "));
    if (modem == SweepModem::kBrisktone) {
      EXPECT_THAT(commands, HasSubstr("-m dsss --brisktone"));
    }
  }
}

TEST(SweepTest, TheSweptAxisAloneLeavesTheBase) {
  SweepSettings settings = DefaultSweep();
  settings.base.snr_db = 15;
  const acoustic_channel::ChannelParams speed = TrialChannel(settings, Axis::kSpeed, 1.5, 7);
  EXPECT_EQ(speed.speed, 1.5);
  EXPECT_EQ(speed.snr_db, 15);
  EXPECT_EQ(speed.seed, 7u);
  const acoustic_channel::ChannelParams speech = TrialChannel(settings, Axis::kInterferer, -3, 7);
  EXPECT_EQ(speech.interferer_db, -3);
  EXPECT_EQ(speech.speed, 0);
  SweepModem modem;
  EXPECT_TRUE(ParseSweepModem("brisktone", &modem));
  EXPECT_EQ(modem, SweepModem::kBrisktone);
  EXPECT_FALSE(ParseSweepModem("fsk", &modem));
}

}  // namespace
}  // namespace ondel
