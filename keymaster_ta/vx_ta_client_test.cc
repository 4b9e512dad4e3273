// The TA through the host trusted OS and the client API, as the keymaster
// service in the normal world drives it: the OS loads the image by UUID and
// checks its head record and properties, one instance serves every session,
// and the instance ends with its last session.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "keymaster_ta/include/keymaster_ta.h"
#include "tee_client_api.h"
#include "tee_host_test_service.h"

namespace {

const TEEC_UUID kUuid = KEYMASTER_TA_UUID;

// One service lives for the whole suite, while each test gets its own client context. Sessions
// belong to the tests, which must close each one they open: the TA instance ends only with its
// last session, so a session left open would carry the handle counter into the next test, and the
// tests that expect a first handle of 0 would fail.
class Client : public testing::Test {
 protected:
  // Every run gets a trusted OS service and storages of its own, removed
  // afterwards.
  static void SetUpTestSuite() {
    service_ = new tee_host_testing::TestService("km-client-test");
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  static tee_host_testing::TestService* service_;

  void SetUp() override {
    ASSERT_EQ(TEEC_SUCCESS, TEEC_InitializeContext(nullptr, &ctx_));
  }
  void TearDown() override { TEEC_FinalizeContext(&ctx_); }

  // Puts rpmb in slot 0 as a value and leaves the other slots none, the one combination
  // TA_OpenSessionEntryPoint accepts. The TA keeps only the low 8 bits of it. The result is
  // returned unchecked so that callers can stop their test with ASSERT.
  TEEC_Result Open(TEEC_Session* s, uint32_t rpmb) {
    TEEC_Operation op = {};
    op.paramTypes =
        TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].value.a = rpmb;
    return TEEC_OpenSession(&ctx_, s, &kUuid, TEEC_LOGIN_PUBLIC, nullptr, &op,
                            nullptr);
  }

  // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
  // function that returns one.
  uint32_t NewHandle(TEEC_Session* s) {
    TEEC_Operation op = {};
    op.paramTypes =
        TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_VALUE_OUTPUT, TEEC_NONE);
    // A marker no test expects as a handle: if the command did not write its output, 0xDEAD would
    // come back instead of a small count.
    op.params[2].value.a = 0xDEAD;
    EXPECT_EQ(TEEC_SUCCESS,
              TEEC_InvokeCommand(s, KM_TA_CMD_NEW_HANDLE, &op, nullptr));
    EXPECT_EQ(0u, op.params[2].value.b);
    return op.params[2].value.a;
  }

  TEEC_Context ctx_;
};

tee_host_testing::TestService* Client::service_ = nullptr;

// The counter belongs to the instance, so two sessions draw 0, 1, 2 from it in turn. Closing the
// first leaves the instance alive and the next handle is 3; closing the second ends it, and the
// reopened TA starts again at 0.
TEST_F(Client, HandlesCountPerInstanceAndRestartAfterLastSession) {
  TEEC_Session a, b;
  ASSERT_EQ(TEEC_SUCCESS, Open(&a, 0));
  ASSERT_EQ(TEEC_SUCCESS, Open(&b, 1));
  EXPECT_EQ(0u, NewHandle(&a));
  EXPECT_EQ(1u, NewHandle(&b));  // one instance serves both sessions
  EXPECT_EQ(2u, NewHandle(&a));
  TEEC_CloseSession(&a);
  EXPECT_EQ(3u, NewHandle(&b));
  TEEC_CloseSession(&b);
  ASSERT_EQ(TEEC_SUCCESS, Open(&a, 0));
  EXPECT_EQ(0u, NewHandle(&a));
  TEEC_CloseSession(&a);
}

TEST_F(Client, SessionOpenNeedsOneValueInput) {
  // No value at all, one value too many, and a buffer where the value belongs. The entry point
  // compares the whole type word, so a correct slot 0 does not make up for an extra slot 1.
  const uint32_t bad[] = {
      TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_NONE, TEEC_NONE),
      TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_INPUT, TEEC_NONE,
                       TEEC_NONE),
      TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE),
  };
  uint8_t buf[4] = {1, 0, 0, 0};
  for (uint32_t types : bad) {
    SCOPED_TRACE(types);
    TEEC_Operation op = {};
    op.paramTypes = types;
    // Only the memref case needs a real buffer; the others keep the zeroed parameters.
    if (TEEC_PARAM_TYPE_GET(types, 0) == TEEC_MEMREF_TEMP_INPUT) {
      op.params[0].tmpref.buffer = buf;
      op.params[0].tmpref.size = sizeof(buf);
    }
    TEEC_Session s;
    uint32_t origin = 0;
    EXPECT_EQ(TEEC_ERROR_BAD_PARAMETERS,
              TEEC_OpenSession(&ctx_, &s, &kUuid, TEEC_LOGIN_PUBLIC, nullptr,
                               &op, &origin));
    // The origin shows that the TA itself refused the open, not the client library or the trusted
    // OS.
    EXPECT_EQ(TEEC_ORIGIN_TRUSTED_APP, origin);
  }
}

TEST_F(Client, EntropyAndUnknownCommands) {
  TEEC_Session s;
  ASSERT_EQ(TEEC_SUCCESS, Open(&s, 0));
  uint8_t entropy[32] = {1, 2, 3};
  TEEC_Operation op = {};
  op.paramTypes =
      TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
  op.params[0].tmpref.buffer = entropy;
  op.params[0].tmpref.size = sizeof(entropy);
  EXPECT_EQ(TEEC_SUCCESS,
            TEEC_InvokeCommand(&s, KM_TA_CMD_ADD_ENTROPY, &op, nullptr));
  // Ids that the dispatch switch should send to its default branch; 143 lies just past the object
  // commands 141 and 142.
  for (uint32_t id : {100u, 111u, 126u, 143u}) {
    SCOPED_TRACE(id);
    TEEC_Operation none = {};
    uint32_t origin = 0;
    EXPECT_EQ(TEEC_ERROR_BAD_PARAMETERS,
              TEEC_InvokeCommand(&s, id, &none, &origin));
    EXPECT_EQ(TEEC_ORIGIN_TRUSTED_APP, origin);
  }
  // The instance is still serving.
  EXPECT_EQ(0u, NewHandle(&s));
  TEEC_CloseSession(&s);
}

// The storage selection of the session open decides where objects go: an
// object stored with RPMB selected is not seen with REE-backed storage.
TEST_F(Client, RpmbFlagSelectsTheStorage) {
  // The identifier has 14 bytes and the payload 5, so the stored object is 14 bytes long: "hello"
  // followed by identifier bytes 5 to 13.
  const std::string id = "km-client-test";
  uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
  TEEC_Session s;
  ASSERT_EQ(TEEC_SUCCESS, Open(&s, 1));
  TEEC_Operation store = {};
  store.paramTypes = TEEC_PARAM_TYPES(
      TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE);
  store.params[0].tmpref.buffer = const_cast<char*>(id.data());
  store.params[0].tmpref.size = id.size();
  store.params[1].tmpref.buffer = data;
  store.params[1].tmpref.size = sizeof(data);
  ASSERT_EQ(TEEC_SUCCESS,
            TEEC_InvokeCommand(&s, KM_TA_CMD_STORE_OBJECT, &store, nullptr));
  TEEC_CloseSession(&s);

  // Opens a session of its own for each read, because the storage is chosen at session open and
  // not by the read command.
  auto read = [&](uint32_t rpmb, uint8_t* out) {
    TEEC_Session r;
    EXPECT_EQ(TEEC_SUCCESS, Open(&r, rpmb));
    TEEC_Operation op = {};
    op.paramTypes = TEEC_PARAM_TYPES(
        TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);
    op.params[0].tmpref.buffer = const_cast<char*>(id.data());
    op.params[0].tmpref.size = id.size();
    op.params[1].tmpref.buffer = out;
    // Asks for 5 bytes, so the identifier bytes stored after the payload are not returned.
    op.params[1].tmpref.size = sizeof(data);
    TEEC_Result res =
        TEEC_InvokeCommand(&r, KM_TA_CMD_READ_OBJECT, &op, nullptr);
    TEEC_CloseSession(&r);
    return res;
  };
  uint8_t back[sizeof(data)] = {};
  EXPECT_EQ(TEEC_ERROR_ITEM_NOT_FOUND, read(0, back));
  // A flag of 2 must miss the object just as 0 does: being nonzero is not enough to select RPMB.
  EXPECT_EQ(TEEC_ERROR_ITEM_NOT_FOUND, read(2, back));
  ASSERT_EQ(TEEC_SUCCESS, read(1, back));
  EXPECT_EQ(0, memcmp(data, back, sizeof(data)));
}

}  // namespace
