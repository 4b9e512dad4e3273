// The key cache: an object is found again only by the very key it was made
// from, slots in use are never replaced, and clearing leaves held objects
// to their users. Objects held by a test are alive, so a handle equal to
// one of them is the same object, and a different handle a new one.
#include <gtest/gtest.h>

#include <vector>

#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_crypto_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Key {
  uint32_t type;
  uint32_t bits;
  Bytes secret;
};

Key Secret(uint8_t seed, size_t len = 32) {
  Key k{TEE_TYPE_GENERIC_SECRET, 256, Bytes(len)};
  for (size_t i = 0; i < len; ++i) k.secret[i] = static_cast<uint8_t>(seed + 7 * i);
  return k;
}

TEE_ObjectHandle Get(const Key& k, bool* cached) {
  TEE_Attribute a;
  TEE_InitRefAttribute(&a, TEE_ATTR_SECRET_VALUE, k.secret.data(),
                       static_cast<uint32_t>(k.secret.size()));
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  EXPECT_EQ(TEE_SUCCESS, vx_key_cache_get("test", k.type, k.bits, &a, 1, &obj, cached));
  return obj;
}

Bytes SecretOf(TEE_ObjectHandle obj) {
  Bytes out(64);
  uint32_t len = static_cast<uint32_t>(out.size());
  EXPECT_EQ(TEE_SUCCESS, TEE_GetObjectBufferAttribute(obj, TEE_ATTR_SECRET_VALUE,
                                                      out.data(), &len));
  out.resize(len);
  return out;
}

class KeyCache : public testing::Test {
 protected:
  void TearDown() override { vx_key_cache_clear(); }
};

TEST_F(KeyCache, FindsTheSameKeyAndNoOther) {
  const Key a = Secret(1);
  bool cached = false;
  TEE_ObjectHandle held = Get(a, &cached);
  EXPECT_TRUE(cached);
  TEE_ObjectHandle again = Get(a, &cached);
  EXPECT_EQ(held, again);
  EXPECT_TRUE(cached);
  vx_key_cache_release(again);

  struct Variant {
    const char* what;
    Key key;
  };
  std::vector<Variant> variants;
  Key last = a, first = a, type = a, bits = a;
  last.secret.back() ^= 1;
  first.secret.front() ^= 0x80;
  type.type = TEE_TYPE_HMAC_SHA256;
  bits.bits = 512;
  Key shorter = a;
  shorter.secret.pop_back();
  variants = {{"last byte", last}, {"first byte", first}, {"type", type},
              {"size", bits}, {"length", shorter}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    TEE_ObjectHandle other = Get(v.key, &cached);
    ASSERT_TRUE(other != TEE_HANDLE_NULL);
    EXPECT_NE(held, other);
    EXPECT_EQ(v.key.secret, SecretOf(other));
    if (cached)
      vx_key_cache_release(other);
    else
      TEE_FreeTransientObject(other);
  }
  EXPECT_EQ(a.secret, SecretOf(held));
  vx_key_cache_release(held);
}

TEST_F(KeyCache, SlotsInUseAreNeverReplaced) {
  bool cached_a = false, cached_b = false, cached_c = true;
  TEE_ObjectHandle a = Get(Secret(1), &cached_a);
  TEE_ObjectHandle b = Get(Secret(2), &cached_b);
  EXPECT_TRUE(cached_a && cached_b);
  // Both slots held: the third key's object is the caller's own.
  TEE_ObjectHandle c = Get(Secret(3), &cached_c);
  EXPECT_FALSE(cached_c);
  EXPECT_EQ(Secret(3).secret, SecretOf(c));
  TEE_FreeTransientObject(c);
  EXPECT_EQ(Secret(1).secret, SecretOf(a));
  EXPECT_EQ(Secret(2).secret, SecretOf(b));
  // Once released, the least recently used slot makes room.
  vx_key_cache_release(a);
  vx_key_cache_release(b);
  TEE_ObjectHandle b2 = Get(Secret(2), &cached_b);
  TEE_ObjectHandle c2 = Get(Secret(3), &cached_c);
  EXPECT_EQ(b, b2);
  EXPECT_TRUE(cached_c);
  vx_key_cache_release(b2);
  vx_key_cache_release(c2);
}

TEST_F(KeyCache, ClearingLeavesHeldObjectsToTheirUsers) {
  bool cached = false;
  TEE_ObjectHandle held = Get(Secret(1), &cached);
  vx_key_cache_clear();
  // No longer found, still usable by its holder.
  TEE_ObjectHandle fresh = Get(Secret(1), &cached);
  EXPECT_NE(held, fresh);
  EXPECT_TRUE(cached);
  EXPECT_EQ(Secret(1).secret, SecretOf(held));
  vx_key_cache_release(held);
  vx_key_cache_release(fresh);
}

}  // namespace
