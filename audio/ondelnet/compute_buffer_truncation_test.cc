/*
 * Checks the two skip counts and the warning text of ComputeBufferTruncation against a table, then
 * sweeps block and history sizes for the one-token guarantee. The fixture routes log output
 * through Collect into warnings_, so a test can assert both that a warning came and that none did.
 */
#include "audio/ondelnet/compute_buffer_truncation.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host_log_sink.h"

namespace audio_ondelnet {
namespace {

using ::testing::EndsWith;
using ::testing::IsEmpty;

// The context pointer is the fixture's warnings_ vector, as registered in SetUp. Each text is
// copied into a std::string, so the entry does not depend on the logger's buffer.
void Collect(int, int priority, const char*, const char* text, void* context) {
  // Only warnings (priority 5) matter here.
  if (priority == 5) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
  }
}

class ComputeBufferTruncationTest : public ::testing::Test {
 protected:
  void SetUp() override { HostLogSetSink(&Collect, &warnings_); }
  // The sink holds a pointer into this fixture, so it must be removed before the fixture is
  // destroyed.
  void TearDown() override { HostLogSetSink(nullptr, nullptr); }
  std::vector<std::string> warnings_;
};

TEST_F(ComputeBufferTruncationTest, KnownCases) {
  const struct {
    int input, buffer, good_block, maximum;
    int input_skip, buffer_skip;
    const char* warning;  // expected end of the one warning, or null
  } cases[] = {
      {300, 600, 100, 1000, 0, 0, nullptr},
      {300, 700, 100, 1000, 0, 0, nullptr},
      {300, 800, 100, 1000, 0, 100, nullptr},
      {900, 200, 100, 1000, 0, 100, nullptr},
      {950, 200, 100, 1000, 0, 150,
       " Input of size 950 exceeds maximum good block size 900, signal may "
       "be lost.\n"},
      {1200, 50, 100, 1000, 200, 50,
       " Input of size 1200 exceeds maximum buffer size 1000, 200 samples "
       "skipped, signal may be lost.\n"},
      {1000, 0, 100, 1000, 0, 0, nullptr},
      {1000, 1, 100, 1000, 0, 1,
       " Input of size 1000 exceeds maximum good block size 900, signal may "
       "be lost.\n"},
      {1001, 0, 100, 1000, 1, 0,
       " Input of size 1001 exceeds maximum buffer size 1000, 1 samples "
       "skipped, signal may be lost.\n"},
      {0, 1500, 100, 1000, 0, 500, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "input " << c.input << " buffer " << c.buffer);
    // The sink only appends, so without this a warning from an earlier row would count against the
    // current one.
    warnings_.clear();
    // No row expects -1, so an output left unwritten shows up as a failure.
    int input_skip = -1, buffer_skip = -1;
    ComputeBufferTruncation(c.input, c.buffer, c.good_block, c.maximum,
                            &input_skip, &buffer_skip);
    EXPECT_EQ(input_skip, c.input_skip);
    EXPECT_EQ(buffer_skip, c.buffer_skip);
    if (c.warning == nullptr) {
      EXPECT_THAT(warnings_, IsEmpty());
    } else {
      ASSERT_EQ(warnings_.size(), 1u);
      // Only the end is compared, which leaves out whatever the logger puts in front of the
      // message.
      EXPECT_THAT(warnings_[0], EndsWith(c.warning));
    }
    // Whatever is kept fits the maximum.
    EXPECT_LE(c.input - input_skip + c.buffer - buffer_skip, c.maximum);
  }
}

// A block up to the good block size keeps a token length of history.
TEST_F(ComputeBufferTruncationTest, GoodBlocksKeepOneTokenOfHistory) {
  const int maximum = 1000, token = 100;
  // The upper limit, 900, is itself still a good block: with 1000 samples of history it drops 900
  // and keeps exactly 100.
  for (int input = 0; input <= maximum - token; input += 50) {
    for (int buffer : {0, 50, 100, 400, 999, 1000}) {
      int input_skip, buffer_skip;
      ComputeBufferTruncation(input, buffer, token, maximum, &input_skip,
                              &buffer_skip);
      EXPECT_EQ(input_skip, 0);
      EXPECT_GE(buffer - buffer_skip, std::min(buffer, token))
          << input << " " << buffer;
    }
  }
  // Never cleared in the loops, so this covers all the combinations at once.
  EXPECT_THAT(warnings_, IsEmpty());
}

}  // namespace
}  // namespace audio_ondelnet
