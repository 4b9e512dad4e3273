// Entry points and dispatch, called directly as the trusted OS would.
#include <gtest/gtest.h>

#include "keymaster_ta/include/keymaster_ta.h"
#include "keymaster_ta/vx_ta_state.h"
#include "keymaster_ta/testing/vx_test_util.h"
#include "tee_internal_api.h"

namespace {

using vx_test::TraceCapture;

// The one set of parameter kinds that a session open accepts: a value in slot 0 and nothing in the
// other three. Open uses it by default, so a test names other types just when it wants a refusal.
constexpr uint32_t kSessionTypes =
    TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INPUT, TEE_PARAM_TYPE_NONE,
                    TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE);

// One TA instance for the test: created, and destroyed at the end.
class TaInstance : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TEE_SUCCESS, TA_CreateEntryPoint()); }
  void TearDown() override { TA_DestroyEntryPoint(); }

  // Returns the result instead of asserting it, so that refused opens can be tested too. The
  // context pointer is dropped because the TA keeps its state per instance, not per session.
  TEE_Result Open(uint32_t a, uint32_t types = kSessionTypes) {
    TEE_Param p[TEE_NUM_PARAMS] = {};
    p[0].value.a = a;
    void* ctx = nullptr;
    return TA_OpenSessionEntryPoint(types, p, &ctx);
  }

  // The types are passed apart from p, so a test can describe the parameters wrongly on purpose.
  TEE_Result Invoke(uint32_t cmd, uint32_t types, TEE_Param* p) {
    return TA_InvokeCommandEntryPoint(nullptr, cmd, types, p);
  }

  // Goes through the command rather than vx_ta_next_handle, so dispatch and the output slot are
  // covered as well. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  uint32_t NewHandle() {
    TEE_Param p[TEE_NUM_PARAMS] = {};
    // A marker: the check for 0 below holds only if the command writes b as well as a.
    p[2].value.b = 77;
    EXPECT_EQ(TEE_SUCCESS,
              Invoke(KM_TA_CMD_NEW_HANDLE,
                     TEE_PARAM_TYPES(TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE,
                                     TEE_PARAM_TYPE_VALUE_OUTPUT,
                                     TEE_PARAM_TYPE_NONE),
                     p));
    EXPECT_EQ(0u, p[2].value.b);
    return p[2].value.a;
  }
};

TEST_F(TaInstance, SessionOpenSelectsStorage) {
  // The flag is the low byte of a, and only 1 selects RPMB: 0x101 & 0xFF is 1, so RPMB, while 2
  // gives REE. No session is closed between the cases, so each open must replace the selection of
  // the one before.
  struct Case {
    uint32_t a;
    uint32_t storage;
    const char* log;
  } cases[] = {
      {1, TEE_STORAGE_PRIVATE_RPMB, "Hello Vexora Keymaster! rpmb :1"},
      {0, TEE_STORAGE_PRIVATE_REE, "Hello Vexora Keymaster! rpmb :0"},
      {2, TEE_STORAGE_PRIVATE_REE, "Hello Vexora Keymaster! rpmb :2"},
      {0x101, TEE_STORAGE_PRIVATE_RPMB, "rpmb :1"},  // low byte only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    TraceCapture trace;
    ASSERT_EQ(TEE_SUCCESS, Open(c.a));
    EXPECT_EQ(c.storage, vx_ta_storage_id());
    EXPECT_TRUE(trace.Contains(c.log)) << trace.All();
  }
  TraceCapture trace;
  TA_CloseSessionEntryPoint(nullptr);
  EXPECT_TRUE(trace.Contains("Goodbye Vexora Keymaster!"));
}

TEST_F(TaInstance, SessionOpenNeedsExactlyOneValueInput) {
  const uint32_t n = TEE_PARAM_TYPE_NONE;
  // The rows leave out the value, put a reference in its place, make it in-out, or add a second
  // parameter in slot 1 or slot 3.
  const uint32_t bad[] = {
      TEE_PARAM_TYPES(n, n, n, n),
      TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INPUT, n, n, n),
      TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INOUT, n, n, n),
      TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INPUT, TEE_PARAM_TYPE_VALUE_INPUT, n,
                      n),
      TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INPUT, n, n,
                      TEE_PARAM_TYPE_MEMREF_INOUT),
  };
  // Starts from RPMB because the refused opens below pass 0, which would switch to REE if the
  // value were stored before the types are checked.
  ASSERT_EQ(TEE_SUCCESS, Open(1));
  for (uint32_t types : bad) {
    SCOPED_TRACE(types);
    EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Open(0, types));
  }
  // A refused open leaves the previous selection alone.
  EXPECT_EQ(TEE_STORAGE_PRIVATE_RPMB, vx_ta_storage_id());
}

TEST_F(TaInstance, UnknownCommandsAreRefused) {
  // Together with the ids in EveryTableCommandReachesItsHandler, these cover 100 to 143 with no
  // gap and no overlap, so an id that gains a handler has to move from this list to that one. The
  // last two have the top bit set and would be negative if compared as signed numbers.
  const uint32_t ids[] = {0,   1,   100, 106, 107, 108,         109,        111,
                          115, 116, 117, 118, 119, 120,         121,        126,
                          131, 133, 134, 143, 200, 0x80000000u, 0xFFFFFFFFu};
  ASSERT_EQ(TEE_SUCCESS, Open(0));
  for (uint32_t id : ids) {
    SCOPED_TRACE(id);
    TraceCapture trace;
    TEE_Param p[TEE_NUM_PARAMS] = {};
    EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, Invoke(id, 0, p));
    EXPECT_TRUE(trace.Contains("Unknown cmd!")) << trace.All();
  }
}

TEST_F(TaInstance, EveryTableCommandReachesItsHandler) {
  const uint32_t m = TEE_PARAM_TYPE_MEMREF_INOUT;
  const uint32_t v = TEE_PARAM_TYPE_VALUE_INOUT;
  const uint32_t ids[] = {101, 102, 103, 104, 105, 110, 112, 113, 114,
                          122, 123, 124, 125, 127, 128, 129, 130, 132,
                          135, 136, 137, 138, 139, 140, 141, 142};
  ASSERT_EQ(TEE_SUCCESS, Open(0));
  for (uint32_t id : ids) {
    SCOPED_TRACE(id);
    // Every slot a reference of any kind except those the command reads as
    // values; empty buffers.
    uint32_t kinds[4] = {m, m, m, m};
    // Ids without a case, such as 104 and 141, keep four references. For 125, slots 0, 1 and 3
    // become values and slot 2 stays a reference, which packs to 0x3733 with slot 0 in the lowest
    // four bits.
    switch (id) {
      case 101:
        kinds[2] = v;
        break;
      case 102:
        kinds[1] = v;
        break;
      case 103:
      case 139:
        kinds[0] = v;
        break;
      case 110:
        kinds[2] = v;
        break;
      case 112:
        kinds[0] = v;
        kinds[3] = v;
        break;
      case 113:
      case 114:
        kinds[0] = v;
        break;
      case 122:
      case 130:
        kinds[1] = v;
        break;
      case 124:
      case 137:
        kinds[3] = v;
        break;
      case 125:
        kinds[0] = kinds[1] = kinds[3] = v;
        break;
      case 127:
        kinds[0] = kinds[1] = v;
        break;
      case 128:
        kinds[0] = kinds[1] = v;
        break;
      case 132:
      case 135:
        kinds[1] = v;
        break;
      case 138:
        kinds[2] = v;
        break;
      case 140:
        kinds[0] = v;
        break;
    }
    TEE_Param p[TEE_NUM_PARAMS] = {};
    TraceCapture trace;
    // The result is ignored, since a handler may well fail on empty buffers. What counts is that
    // neither of the two dispatch refusals shows up in the trace.
    Invoke(id, TEE_PARAM_TYPES(kinds[0], kinds[1], kinds[2], kinds[3]), p);
    EXPECT_FALSE(trace.Contains("Unknown cmd!"));
    EXPECT_FALSE(trace.Contains("of types 0x")) << trace.All();
  }
}

// A value where a command reads a buffer (or the reverse) never reaches the
// handler: the client's numbers are not taken for addresses.
TEST_F(TaInstance, ParameterKindsAreChecked) {
  const uint32_t n = TEE_PARAM_TYPE_NONE;
  const uint32_t mi = TEE_PARAM_TYPE_MEMREF_INPUT;
  const uint32_t vi = TEE_PARAM_TYPE_VALUE_INPUT;
  struct Case {
    uint32_t cmd;
    uint32_t types;
  } cases[] = {
      {KM_TA_CMD_PARSE_KEY_BLOB, TEE_PARAM_TYPES(vi, mi, n, n)},
      {KM_TA_CMD_PARSE_KEY_BLOB, TEE_PARAM_TYPES(mi, vi, n, n)},
      {KM_TA_CMD_NEW_HANDLE, TEE_PARAM_TYPES(n, n, mi, n)},
      {KM_TA_CMD_NEW_HANDLE, TEE_PARAM_TYPES(n, n, n, n)},
      {KM_TA_CMD_IMPORT_KEY, TEE_PARAM_TYPES(mi, mi, mi, mi)},
      {KM_TA_CMD_RSA_BEGIN, TEE_PARAM_TYPES(vi, vi, vi, vi)},
      {KM_TA_CMD_READ_OBJECT, TEE_PARAM_TYPES(mi, n, n, n)},
      {KM_TA_CMD_AES_UPDATE, TEE_PARAM_TYPES(mi, mi, mi, n)},
      {KM_TA_CMD_AES_FINISH, TEE_PARAM_TYPES(vi, n, vi, n)},
  };
  ASSERT_EQ(TEE_SUCCESS, Open(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.cmd << " types 0x" << std::hex << c.types);
    TEE_Param p[TEE_NUM_PARAMS] = {};
    p[0].value.a = 0x1000;  // would be an address if taken for a reference
    p[1].value.a = 0x2000;
    TraceCapture trace;
    // AES update and finish answer keymaster INVALID_ARGUMENT (-21).
    const bool km =
        c.cmd == KM_TA_CMD_AES_UPDATE || c.cmd == KM_TA_CMD_AES_FINISH;
    // TEE_Result is an unsigned 32-bit type, so the cast turns -21 into 0xFFFFFFEB.
    EXPECT_EQ(km ? static_cast<TEE_Result>(-21) : TEE_ERROR_BAD_PARAMETERS,
              Invoke(c.cmd, c.types, p));
    // The code alone could come from a later failure; this line ties the refusal to the check of
    // kinds.
    EXPECT_TRUE(trace.Contains("of types 0x")) << trace.All();
  }
}

TEST_F(TaInstance, HandleCounterRestartsWithTheInstance) {
  ASSERT_EQ(TEE_SUCCESS, Open(0));
  EXPECT_EQ(0u, NewHandle());
  ASSERT_EQ(TEE_SUCCESS, Open(1));  // a second session shares the counter
  EXPECT_EQ(1u, NewHandle());
  EXPECT_EQ(2u, NewHandle());
  TA_CloseSessionEntryPoint(nullptr);
  TA_CloseSessionEntryPoint(nullptr);
  // The last session closed: the trusted OS ends the instance.
  TA_DestroyEntryPoint();
  // Creation brings the counter back to 0, and it also leaves TearDown an instance to destroy.
  ASSERT_EQ(TEE_SUCCESS, TA_CreateEntryPoint());
  ASSERT_EQ(TEE_SUCCESS, Open(0));
  EXPECT_EQ(0u, NewHandle());
}

TEST_F(TaInstance, AddEntropyAlwaysSucceeds) {
  ASSERT_EQ(TEE_SUCCESS, Open(0));
  uint8_t bytes[64];
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const uint32_t mi = TEE_PARAM_TYPE_MEMREF_INPUT;
  const uint32_t n = TEE_PARAM_TYPE_NONE;
  for (uint32_t size : {0u, 1u, 64u}) {
    SCOPED_TRACE(size);
    TEE_Param p[TEE_NUM_PARAMS] = {};
    p[0].memref.buffer = bytes;
    p[0].memref.size = size;
    EXPECT_EQ(TEE_SUCCESS,
              Invoke(KM_TA_CMD_ADD_ENTROPY, TEE_PARAM_TYPES(mi, n, n, n), p));
  }
  // Without a buffer there is nothing to add, and still no failure.
  TEE_Param p[TEE_NUM_PARAMS] = {};
  EXPECT_EQ(TEE_SUCCESS, Invoke(KM_TA_CMD_ADD_ENTROPY, 0, p));
  // A value in slot 0 counts as no buffer here and the command still succeeds, whereas the
  // commands in ParameterKindsAreChecked are refused for a wrong kind.
  p[0].value.a = 0x1000;
  p[0].value.b = 64;
  EXPECT_EQ(TEE_SUCCESS,
            Invoke(KM_TA_CMD_ADD_ENTROPY,
                   TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INPUT, n, n, n), p));
}

}  // namespace
