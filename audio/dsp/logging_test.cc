/*
 * Tests the logging macros through their output: a sink collects Android log records, while death
 * tests match the standard-error text of the dying process. The verbose level is global, so the
 * fixture puts it back to 0 after each test.
 */
#include "audio/dsp/logging.h"

#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_log_sink.h"

namespace audio_dsp {
namespace {

struct Record {
  int priority;
  std::string tag;
  std::string text;
};

void Collect(int, int priority, const char* tag, const char* text,
             void* context) {
  static_cast<std::vector<Record>*>(context)->push_back({priority, tag, text});
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { HostLogSetSink(&Collect, &records_); }
  void TearDown() override {
    // Detaches the sink before records_ is destroyed, since the sink was given its address.
    HostLogSetSink(nullptr, nullptr);
    SetVerboseLevel(0);
  }
  std::vector<Record> records_;
};

TEST_F(LoggingTest, LineFormatTagAndPriorities) {
  SetVerboseLevel(2);
  // Keep this directly above the LOG(ERROR) statement: __LINE__ + 1 has to name that statement's
  // line, so anything inserted between them breaks the match.
  const int line = __LINE__ + 1;
  LOG(ERROR) << "value " << 3;
  LOG(WARNING) << "w";
  LOG(INFO) << "i";
  VLOG(1) << "v1";
  VLOG(2) << "v2";
  ASSERT_EQ(records_.size(), 5u);
  EXPECT_EQ(records_[0].tag, "native");
  EXPECT_EQ(records_[0].text,
            "logging_test.cc:" + std::to_string(line) + " value 3\n");
  const std::vector<int> priorities = {6, 5, 4, 3, 2};
  for (size_t i = 0; i < priorities.size(); ++i) {
    EXPECT_EQ(records_[i].priority, priorities[i]) << i;
  }
}

TEST_F(LoggingTest, VerboseMessagesAboveTheLevelAreDropped) {
  VLOG(1) << "hidden";
  SetVerboseLevel(1);
  VLOG(2) << "hidden";
  VLOG(1) << "shown";
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_THAT(records_[0].text, ::testing::EndsWith(" shown\n"));
}

TEST(LoggingDeathTest, FatalChecksCarryTheirTexts) {
  int a = 1, b = 2;
  const int* null_pointer = nullptr;
  // The space before the newline comes from CHECK, which ends its own text with one, ahead of any
  // streamed details.
  EXPECT_DEATH(CHECK(a > b), "native : logging_test.cc:[0-9]+ Check failed: a > b \n"
                             "native : terminating.\n");
  EXPECT_DEATH(CHECK_EQ(a, b), "Check failed: a == b \\(1 vs. 2\\) ");
  EXPECT_DEATH(CHECK_LT(b, a), "Check failed: b < a \\(2 vs. 1\\) ");
  EXPECT_DEATH(CHECK_NOTNULL(null_pointer), "'null_pointer' Must be non NULL");
  EXPECT_DEATH(LOG(FATAL) << "boom", "boom\nnative : terminating.");
}

TEST(CheckTest, PassingChecksAreSilentAndNotNullReturnsItsArgument) {
  int x = 5;
  int* p = &x;
  CHECK(x == 5);
  CHECK_EQ(x, 5);
  // The check passes, so the loop body inside the macro does not run and the streamed text is not
  // evaluated.
  CHECK_GE(x, 5) << "never";
  EXPECT_EQ(CHECK_NOTNULL(p), &x);
}

}  // namespace
}  // namespace audio_dsp
