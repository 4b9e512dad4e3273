// The host TEE's transient objects: attribute and key-size checks, stale
// handles.
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tee_host_runtime.h"
#include "tee_host_test_ops.h"
#include "tee_internal_api.h"

namespace {


// --- Objects, memory, misuse ------------------------------------------------

TEST(TeeObjects, PopulateChecksAttributesAndKeySizes) {
  // The allocated size of 128 bits is a ceiling for the key, so each populate call below fails or
  // passes on one changed property.
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_AES, 128, &obj), TEE_SUCCESS);
  uint8_t key[32] = {0};
  TEE_Attribute a;
  TEE_InitRefAttribute(&a, TEE_ATTR_SECRET_VALUE, key, 32);
  // 32 bytes make 256 bits, more than the 128 the object was allocated for.
  EXPECT_EQ(TEE_PopulateTransientObject(obj, &a, 1), TEE_ERROR_BAD_PARAMETERS) << "too large";
  // The length now fits, so the attribute id alone causes the refusal.
  TEE_InitRefAttribute(&a, TEE_ATTR_RSA_MODULUS, key, 16);
  EXPECT_EQ(TEE_PopulateTransientObject(obj, &a, 1), TEE_ERROR_BAD_PARAMETERS) << "foreign attribute";
  TEE_InitRefAttribute(&a, TEE_ATTR_SECRET_VALUE, key, 16);
  EXPECT_EQ(TEE_PopulateTransientObject(obj, &a, 1), TEE_SUCCESS);
  TEE_ObjectInfo info;
  TEE_GetObjectInfo1(obj, &info);
  EXPECT_EQ(info.objectSize, 128u);
  EXPECT_TRUE(info.handleFlags & TEE_HANDLE_FLAG_INITIALIZED);
  // Secret parts can be read only while the object is extractable.
  uint8_t back[16];
  // Offering 8 bytes for a 16-byte key must return the needed size in len, which also prepares the
  // next call.
  uint32_t len = 8;
  EXPECT_EQ(TEE_GetObjectBufferAttribute(obj, TEE_ATTR_SECRET_VALUE, back, &len), TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(len, 16u);
  TEE_RestrictObjectUsage1(obj, ~TEE_USAGE_EXTRACTABLE);
  // len is 16 by now, so the removed usage right is what ends the call.
  EXPECT_DEATH(TEE_GetObjectBufferAttribute(obj, TEE_ATTR_SECRET_VALUE, back, &len), "panicked");
  TEE_FreeTransientObject(obj);
  // 100 bits is not an AES key size.
  EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_AES, 100, &obj), TEE_ERROR_NOT_SUPPORTED);
}

TEST(TeeObjects, StaleHandlesPanic) {
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_AES, 128, &obj), TEE_SUCCESS);
  TEE_FreeTransientObject(obj);
  TEE_ObjectInfo info;
  EXPECT_DEATH(TEE_GetObjectInfo1(obj, &info), "panicked");
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_AES_CBC_NOPAD, TEE_MODE_ENCRYPT, 128), TEE_SUCCESS);
  uint8_t buf[16];
  uint32_t len = 16;
  // The operation was allocated but never given a key, so it is not active.
  EXPECT_DEATH(TEE_CipherUpdate(op, buf, 16, buf, &len), "panicked") << "no key, no init";
  // A death test runs its statement in a child process, so op is still live here.
  TEE_FreeOperation(op);
}

}  // namespace
