// The head record and properties as they stand in the built TA image.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "ta_header.h"

namespace {

// Loads the built TA image as a shared library and looks its symbols up by name, so the tests read
// the linked bytes and not the macros they came from.
class TaImage : public testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every symbol here, so an image with a missing reference fails in SetUp.
    handle_ = dlopen(KM_TA_IMAGE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle_) << dlerror();
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when the handle is still null.
    if (handle_ != nullptr) dlclose(handle_);
  }
  const void* Symbol(const char* name) {
    const void* p = dlsym(handle_, name);
    // Records the failure but lets the test go on, so callers assert on the pointer before reading
    // through it.
    EXPECT_NE(nullptr, p) << name;
    return p;
  }
  void* handle_ = nullptr;
};

TEST_F(TaImage, HeadRecordBytes) {
  const uint8_t* head = static_cast<const uint8_t*>(Symbol("tee_ta_head"));
  ASSERT_NE(nullptr, head);
  // UUID 258be795-f9ca-40e6-a869-9ce6886c5d5d in TEE_UUID layout
  // (little-endian u32, u16, u16, then 8 bytes), stack 0x4000, flags 0xf.
  const uint8_t expected[24] = {0x95, 0xe7, 0x8b, 0x25, 0xca, 0xf9, 0xe6, 0x40,
                                0xa8, 0x69, 0x9c, 0xe6, 0x88, 0x6c, 0x5d, 0x5d,
                                0x00, 0x40, 0x00, 0x00, 0x0f, 0x00, 0x00, 0x00};
  EXPECT_EQ(0, memcmp(expected, head, sizeof(expected)));
  // The comparison above covers the first 24 of these 32 bytes.
  static_assert(sizeof(tee_ta_head) == 32, "head record");
  const uint32_t* heap =
      static_cast<const uint32_t*>(Symbol("tee_ta_heap_size"));
  ASSERT_NE(nullptr, heap);
  EXPECT_EQ(262144u, *heap);
}

TEST_F(TaImage, Properties) {
  const auto* props =
      static_cast<const tee_ta_property*>(Symbol("tee_ta_props"));
  const auto* count = static_cast<const uint32_t*>(Symbol("tee_ta_num_props"));
  ASSERT_NE(nullptr, props);
  ASSERT_NE(nullptr, count);
  struct Expected {
    const char* name;
    uint32_t type;
    uint32_t u32;
    const char* str;
  } expected[] = {
      {"gpd.ta.singleInstance", TEE_TA_PROP_TYPE_BOOL, 1, nullptr},
      {"gpd.ta.multiSession", TEE_TA_PROP_TYPE_BOOL, 1, nullptr},
      {"gpd.ta.instanceKeepAlive", TEE_TA_PROP_TYPE_BOOL, 0, nullptr},
      {"gpd.ta.dataSize", TEE_TA_PROP_TYPE_U32, 262144, nullptr},
      {"gpd.ta.stackSize", TEE_TA_PROP_TYPE_U32, 16384, nullptr},
      {"gpd.ta.version", TEE_TA_PROP_TYPE_STRING, 0, "Undefined version"},
      {"gpd.ta.description", TEE_TA_PROP_TYPE_STRING, 0,
       "Undefined description"},
  };
  // An exact count together with a lookup by name rules out extra entries while leaving the
  // table's order free.
  ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), *count);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const tee_ta_property* found = nullptr;
    for (uint32_t i = 0; i < *count; ++i)
      if (std::string(props[i].name) == e.name) found = &props[i];
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(e.type, found->type);
    if (e.str != nullptr) {
      EXPECT_STREQ(e.str, found->str);
    } else {
      // Booleans are held in the same u32 member as numbers, 1 for true and 0 for false.
      EXPECT_EQ(e.u32, found->u32);
    }
  }
}

}  // namespace
