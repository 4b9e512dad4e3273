// Helpers of the host TEE's operation tests: keys, keyed operations and
// one-call digests through the internal API itself.
#ifndef PLATFORM_HOST_TEE_TESTING_TEE_HOST_TEST_OPS_H_
#define PLATFORM_HOST_TEE_TESTING_TEE_HOST_TEST_OPS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tee_internal_api.h"

namespace tee_host_testing {

using Bytes = std::vector<uint8_t>;

inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Returns a transient object that the caller must free.
inline TEE_ObjectHandle SecretKey(uint32_t type, const Bytes& key, uint32_t attr = TEE_ATTR_SECRET_VALUE) {
  uint32_t bits = static_cast<uint32_t>(key.size() * 8);
  // DES sizes leave out the parity bit of each byte: 8 key bytes count as 56 bits, and 24 bytes of
  // DES3 as 24 * 7 = 168. Other types count 8 bits per byte, so 32 bytes are 256.
  if (type == TEE_TYPE_DES) bits = 56;
  if (type == TEE_TYPE_DES3) bits = static_cast<uint32_t>(key.size() * 7);
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  EXPECT_EQ(TEE_AllocateTransientObject(type, bits, &obj), TEE_SUCCESS);
  TEE_Attribute a;
  TEE_InitRefAttribute(&a, attr, key.data(), static_cast<uint32_t>(key.size()));
  EXPECT_EQ(TEE_PopulateTransientObject(obj, &a, 1), TEE_SUCCESS);
  return obj;
}

// Takes the operation's size from the key object, so the two always agree. The caller frees the
// operation and still owns the key.
inline TEE_OperationHandle KeyedOp(uint32_t alg, uint32_t mode, TEE_ObjectHandle key) {
  TEE_ObjectInfo info;
  TEE_GetObjectInfo1(key, &info);
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  EXPECT_EQ(TEE_AllocateOperation(&op, alg, mode, info.maxObjectSize), TEE_SUCCESS);
  EXPECT_EQ(TEE_SetOperationKey(op, key), TEE_SUCCESS);
  return op;
}

inline Bytes Digest(uint32_t alg, const Bytes& msg) {
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  EXPECT_EQ(TEE_AllocateOperation(&op, alg, TEE_MODE_DIGEST, 0), TEE_SUCCESS);
  // Room for 64 bytes, the length of a SHA-512 digest; len comes back as the real length, so
  // SHA-256 leaves 32.
  Bytes out(64);
  uint32_t len = static_cast<uint32_t>(out.size());
  EXPECT_EQ(TEE_DigestDoFinal(op, msg.data(), static_cast<uint32_t>(msg.size()), out.data(), &len), TEE_SUCCESS);
  out.resize(len);
  TEE_FreeOperation(op);
  return out;
}

inline Bytes Attr(TEE_ObjectHandle obj, uint32_t id) {
  // An attribute above 1024 bytes (8192 bits) fails the expectation below.
  Bytes b(1024);
  uint32_t len = static_cast<uint32_t>(b.size());
  EXPECT_EQ(TEE_GetObjectBufferAttribute(obj, id, b.data(), &len), TEE_SUCCESS);
  b.resize(len);
  return b;
}

}  // namespace tee_host_testing

#endif  // PLATFORM_HOST_TEE_TESTING_TEE_HOST_TEST_OPS_H_
