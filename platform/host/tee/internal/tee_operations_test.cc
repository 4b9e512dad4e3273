// Known answers for the host TEE's digests, and the operation life cycle
// they share with every other operation.
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tee_host_runtime.h"
#include "tee_host_test_ops.h"
#include "tee_internal_api.h"
#include "testing/hex.h"

namespace {

using ondel_testing::ToHex;
using tee_host_testing::Str;
using tee_host_testing::Digest;

TEST(TeeDigest, KnownAnswersAndStreaming) {
  struct Case {
    uint32_t alg;
    const char* want;
  } cases[] = {
      {TEE_ALG_MD5, "900150983cd24fb0d6963f7d28e17f72"},
      {TEE_ALG_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {TEE_ALG_SHA224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {TEE_ALG_SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {TEE_ALG_SHA384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {TEE_ALG_SHA512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alg);
    EXPECT_EQ(ToHex(Digest(c.alg, Str("abc"))), c.want);
  }
  // Chunks give the one-shot digest, and a final call restarts the digest.
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_SHA256, TEE_MODE_DIGEST, 0), TEE_SUCCESS);
  for (int round = 0; round < 2; ++round) {
    TEE_DigestUpdate(op, "a", 1);
    TEE_DigestUpdate(op, "b", 1);
    uint8_t out[32];
    uint32_t len = 31;
    EXPECT_EQ(TEE_DigestDoFinal(op, "c", 1, out, &len), TEE_ERROR_SHORT_BUFFER);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(TEE_DigestDoFinal(op, "c", 1, out, &len), TEE_SUCCESS);
    EXPECT_EQ(ToHex(out, len), cases[3].want);
  }
  TEE_FreeOperation(op);
}

}  // namespace
