// Key operations and storage through the host trusted OS and the client
// API, where the TA runs with its real heap: allocations beyond it fail
// cleanly, objects outlive the instance that stored them, and a store that
// the platform does not survive leaves the previous object whole.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "keymaster_ta/include/keymaster_ta.h"
#include "tee_client_api.h"
#include "tee_host_test_service.h"

namespace {

using Bytes = std::vector<uint8_t>;

const TEEC_UUID kUuid = KEYMASTER_TA_UUID;

class KmClient : public testing::Test {
 protected:
  void SetUp() override {
    service_.reset(new tee_host_testing::TestService("vx_km_client_test"));
    root_ = service_->dir();
    setenv("TEE_HOST_TRACE_LEVEL", "1", 1);
    ASSERT_EQ(TEEC_SUCCESS, TEEC_InitializeContext(nullptr, &ctx_));
  }
  void TearDown() override {
    unsetenv("TEE_HOST_CRASH_WRITE_BYTES");
    TEEC_FinalizeContext(&ctx_);
    service_.reset();
  }

  void Open(TEEC_Session* s, uint32_t rpmb) {
    TEEC_Operation op = {};
    op.paramTypes =
        TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].value.a = rpmb;
    ASSERT_EQ(TEEC_SUCCESS, TEEC_OpenSession(&ctx_, s, &kUuid,
                                             TEEC_LOGIN_PUBLIC, nullptr, &op,
                                             nullptr));
  }

  // Command 141 in a session of its own.
  TEEC_Result Store(uint32_t rpmb, const std::string& id, const Bytes& data) {
    TEEC_Session s;
    Open(&s, rpmb);
    TEEC_Operation op = {};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT,
                                     TEEC_MEMREF_TEMP_INPUT, TEEC_NONE,
                                     TEEC_NONE);
    op.params[0].tmpref.buffer = const_cast<char*>(id.data());
    op.params[0].tmpref.size = id.size();
    op.params[1].tmpref.buffer = const_cast<uint8_t*>(data.data());
    op.params[1].tmpref.size = data.size();
    const TEEC_Result r =
        TEEC_InvokeCommand(&s, KM_TA_CMD_STORE_OBJECT, &op, nullptr);
    TEEC_CloseSession(&s);
    return r;
  }

  // Command 142 of n bytes in a session of its own.
  TEEC_Result Read(uint32_t rpmb, const std::string& id, size_t n, Bytes* out) {
    TEEC_Session s;
    Open(&s, rpmb);
    out->assign(n, 0);
    TEEC_Operation op = {};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT,
                                     TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE,
                                     TEEC_NONE);
    op.params[0].tmpref.buffer = const_cast<char*>(id.data());
    op.params[0].tmpref.size = id.size();
    op.params[1].tmpref.buffer = out->data();
    op.params[1].tmpref.size = n;
    const TEEC_Result r =
        TEEC_InvokeCommand(&s, KM_TA_CMD_READ_OBJECT, &op, nullptr);
    TEEC_CloseSession(&s);
    return r;
  }

  std::unique_ptr<tee_host_testing::TestService> service_;
  TEEC_Context ctx_;
  std::string root_;
};

TEST_F(KmClient, ReadingNoBytesOfAnObjectCopiesNothing) {
  // An empty output reference reaches the TA as a null buffer of size 0.
  ASSERT_EQ(TEEC_SUCCESS, Store(1, "obj", Bytes{1, 2, 3}));
  Bytes got;
  EXPECT_EQ(TEEC_SUCCESS, Read(1, "obj", 0, &got));
  ASSERT_EQ(TEEC_SUCCESS, Read(1, "obj", 3, &got)) << "the instance lives on";
  EXPECT_EQ((Bytes{1, 2, 3}), got);
}

TEST_F(KmClient, InterruptedStoreLeavesThePreviousObject) {
  const std::string id = "PrivateKey.EC";
  const Bytes old_key(121, 0x30);
  // The platform dies after writing part of an object file (or nothing of
  // it), at the first or second file write of the store: afterwards the
  // object is the old one or the complete new one, never a mix and never
  // an object holding just its identifier.
  const Bytes new_data(600, 0x42);
  for (const char* index : {"1", "2"}) {
    for (const char* bytes : {"0", "10", "150", "100000"}) {
      SCOPED_TRACE(testing::Message() << "write " << index << ", " << bytes);
      ASSERT_EQ(TEEC_SUCCESS, Store(1, id, old_key));
      // The platform's fault comes with a service started afresh.
      setenv("TEE_HOST_CRASH_WRITE_INDEX", index, 1);
      setenv("TEE_HOST_CRASH_WRITE_BYTES", bytes, 1);
      service_->Stop();
      const TEEC_Result r = Store(1, id, new_data);
      unsetenv("TEE_HOST_CRASH_WRITE_BYTES");
      unsetenv("TEE_HOST_CRASH_WRITE_INDEX");
      service_->Stop();
      Bytes got;
      ASSERT_EQ(TEEC_SUCCESS, Read(1, id, 700, &got));
      if (r == TEEC_ERROR_TARGET_DEAD) {
        Bytes want = old_key;
        want.resize(700, 0);  // the rest of the buffer is left alone
        EXPECT_EQ(want, got);
      } else {
        EXPECT_EQ(TEEC_SUCCESS, r);
        EXPECT_EQ(new_data, Bytes(got.begin(), got.begin() + 600));
      }
      if (std::string(index) == "1") {
        EXPECT_EQ(TEEC_ERROR_TARGET_DEAD, r);
      }
    }
  }
  // An uninterrupted store replaces it; the other storage never saw it.
  const Bytes new_key(130, 0x31);
  ASSERT_EQ(TEEC_SUCCESS, Store(1, id, new_key));
  Bytes got;
  ASSERT_EQ(TEEC_SUCCESS, Read(1, id, 130, &got));
  EXPECT_EQ(new_key, got);
  EXPECT_EQ(TEEC_ERROR_ITEM_NOT_FOUND, Read(0, id, 130, &got));
}

TEST_F(KmClient, RequestsBeyondTheHeapAreOutOfMemory) {
  TEEC_Session s;
  Open(&s, 0);
  // A 300000-byte "AES key": more than the TA's 256 KiB heap can hold.
  Bytes key(300000);
  TEEC_Operation op = {};
  op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE,
                                   TEEC_VALUE_INPUT, TEEC_NONE);
  op.params[0].tmpref.buffer = key.data();
  op.params[0].tmpref.size = key.size();
  op.params[2].value.a = 32;
  uint32_t origin = 0;
  EXPECT_EQ(TEEC_ERROR_OUT_OF_MEMORY,
            TEEC_InvokeCommand(&s, KM_TA_CMD_GENERATE_KEY, &op, &origin));
  EXPECT_EQ(TEEC_ORIGIN_TRUSTED_APP, origin);
  // The instance goes on serving.
  op.params[0].tmpref.size = 32;
  EXPECT_EQ(TEEC_SUCCESS,
            TEEC_InvokeCommand(&s, KM_TA_CMD_GENERATE_KEY, &op, nullptr));
  EXPECT_EQ(32u, op.params[0].tmpref.size);
  TEEC_CloseSession(&s);
}

}  // namespace
