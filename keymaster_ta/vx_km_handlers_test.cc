// Every key-operation handler with random input through the dispatcher.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <string.h>

#include "keymaster_ta/include/keymaster_ta.h"
#include "keymaster_ta/testing/vx_km_ops_test_util.h"
#include "keymaster_ta/testing/vx_km_test_util.h"
#include "keymaster_ta/vx_key_protect.h"
#include "keymaster_ta/vx_km_common.h"

namespace {

using vx_test::Bytes;
using vx_test::Call;
using vx_test::KmOps;

// Every handler of this file's commands with random references and values,
// including valid keys in random places: whatever the result, nothing may be
// read or written out of bounds (the sanitizer build checks) and the
// instance keeps serving.
TEST_F(KmOps, HandlersSurviveRandomInput) {
  // Each command with the slot kinds it takes (M reference, V value).
  const struct {
    uint32_t cmd;
    const char* kinds;
  } cmds[] = {{101, "MMV-"}, {102, "MVMM"}, {103, "VMM-"}, {112, "VMMV"},
              {113, "VMM-"}, {114, "V-MM"}, {122, "MV--"}, {123, "M---"},
              {124, "--MV"}, {125, "VVMV"}, {127, "VVMM"}, {128, "VV--"},
              {129, "M---"}, {130, "MVM-"}, {132, "MVMM"}, {135, "-V--"},
              {136, "M---"}, {137, "MMMV"}, {138, "MMV-"}, {139, "VM--"},
              {140, "VMMM"}, {141, "MM--"}, {142, "MM--"}};
  const Bytes keys[] = {vx_test::Encode(rsa_, "PrivateKeyInfo"),
                        vx_test::Encode(ec_, "type-specific"),
                        vx_test::Encode(ec_, "SubjectPublicKeyInfo"),
                        Record(rsa_, 1)};
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    const auto& pick = cmds[next() % (sizeof(cmds) / sizeof(cmds[0]))];
    const uint32_t cmd = pick.cmd;
    Bytes bufs[4];
    Call c;
    for (int i = 0; i < 4; ++i) {
      if (pick.kinds[i] == 'V') {
        // Small values hit the algorithms, modes and paddings in use.
        const uint32_t a = next() % 2 ? next() % 8 : 32 * (next() % 5);
        c.Val(i, a, next() % 3 ? next() % 8 : next() % 70);
      } else if (pick.kinds[i] == 'M') {
        bufs[i] = next() % 3 == 0 ? keys[next() % 4]
                                  : vx_test::RandomBytes(next() % 300, next());
        c.InOut(i, &bufs[i]);
      }
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " cmd " << cmd);
    c.Run(cmd);
  }
  Bytes key(16);
  EXPECT_EQ(TEE_SUCCESS, Call().Out(0, &key).Val(2, 32).Run(KM_TA_CMD_GENERATE_KEY));
}

}  // namespace
