// Trace facility and memory helpers of the host TEE internal API.
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tee_host_runtime.h"
#include "tee_host_trace.h"
#include "tee_internal_api.h"

namespace {

// Owns copies of the strings, because the message passed to a sink lives in a stack buffer of
// tee_trace_printf.
struct Line {
  int level;
  std::string func;
  std::string message;
};

// The user pointer is the vector that was given to tee_host_set_trace_sink.
void Capture(int level, const char* func, const char* message, void* user) {
  static_cast<std::vector<Line>*>(user)->push_back({level, func, message});
}

// A named function of its own, so the test can expect a known function name. One message ends in a
// newline and one does not, to cover both paths of the stripping.
void Traced() {
  EMSG("failed with code 0x%x\n", 0xFFFF0006u);
  IMSG("no newline %d", 7);
  DMSG("debug");
}

TEST(TeeTrace, LinesCarryLevelFunctionAndMessageWithoutNewline) {
  std::vector<Line> lines;
  tee_host_set_trace_sink(Capture, &lines);
  Traced();
  // Removed before the assertions: a failing ASSERT returns early and would otherwise leave the
  // sink pointing at a dead vector.
  tee_host_set_trace_sink(nullptr, nullptr);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, TEE_TRACE_ERROR);
  EXPECT_EQ(lines[0].func, "Traced");
  EXPECT_EQ(lines[0].message, "failed with code 0xffff0006");
  EXPECT_EQ(lines[1].level, TEE_TRACE_INFO);
  EXPECT_EQ(lines[1].message, "no newline 7");
  EXPECT_EQ(lines[2].level, TEE_TRACE_DEBUG);
  // Long messages are cut, not overrun.
  std::string long_text(3000, 'x');
  tee_host_set_trace_sink(Capture, &lines);
  EMSG("%s", long_text.c_str());
  tee_host_set_trace_sink(nullptr, nullptr);
  // The 1024-byte message buffer less its terminating NUL.
  EXPECT_EQ(lines.back().message.size(), 1023u);
}

TEST(TeeMemory, HelpersFollowTheirContracts) {
  uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 9, 0};
  EXPECT_EQ(TEE_MemCompare(a, b, 2), 0);
  // The first difference is 3 against 9 at index 2, so the later 4 against 0 has no say.
  EXPECT_EQ(TEE_MemCompare(a, b, 4), -1);
  EXPECT_EQ(TEE_MemCompare(b, a, 4), 1);
  TEE_MemFill(a, 0x1AB, 3);  // only the low byte counts
  EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{0xAB, 0xAB, 0xAB, 4}));
  TEE_MemMove(a + 1, a, 3);  // overlapping
  EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{0xAB, 0xAB, 0xAB, 0xAB}));
  auto* p = static_cast<uint8_t*>(TEE_Malloc(3, TEE_MALLOC_NO_FILL));
  ASSERT_NE(p, nullptr);
  memcpy(p, "abc", 3);
  // Copies the 3 old bytes into a zero-filled block of 6 and frees the old one, so the earlier
  // pointer is dead.
  p = static_cast<uint8_t*>(TEE_Realloc(p, 6));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memcmp(p, "abc\0\0\0", 6), 0) << "kept, and the new part zeroed";
  TEE_Free(p);
  void* z = TEE_Malloc(0, 0);
  EXPECT_NE(z, nullptr);
  TEE_Free(z);
  TEE_Free(nullptr);
}

}  // namespace

namespace {

TEST(TeeSharedMemory, RegisteredBuffersAreKnownUntilCleared) {
  uint8_t client[32], mine[8];
  // The first region covers client[8] to client[23]; the second is null and must be skipped.
  const tee_host_shared_region regions[] = {{client + 8, 16}, {nullptr, 0}};
  tee_host_shared_memory_set(regions, 2);
  EXPECT_TRUE(tee_host_is_shared_memory(client + 8, 1));
  EXPECT_TRUE(tee_host_is_shared_memory(client + 23, 1));
  EXPECT_TRUE(tee_host_is_shared_memory(client, 9)) << "overlaps the first byte";
  // An empty range inside the region is treated as the single byte client[10].
  EXPECT_TRUE(tee_host_is_shared_memory(client + 10, 0));
  // Ends exactly where the region begins, so nothing overlaps; the next check starts exactly where
  // it ends.
  EXPECT_FALSE(tee_host_is_shared_memory(client, 8));
  EXPECT_FALSE(tee_host_is_shared_memory(client + 24, 8));
  EXPECT_FALSE(tee_host_is_shared_memory(mine, sizeof(mine)));
  EXPECT_FALSE(tee_host_is_shared_memory(nullptr, 0)) << "a null region is no memory";
  // The table is global and holds pointers into this test's stack, so it is cleared before the
  // test returns.
  tee_host_shared_memory_set(nullptr, 0);
  EXPECT_FALSE(tee_host_is_shared_memory(client + 8, 16));
}

}  // namespace
