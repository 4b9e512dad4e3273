// The instance's cache of asymmetric key objects. Turning a key record into
// a TEE object (and, inside the TEE, into the form its arithmetic runs on)
// costs more than an ECDSA signature; clients sign with the same key in
// consecutive commands, so the last objects are kept and found again by
// their full key material.
//
// A slot holds the object and a copy of what it was made from (type, size
// and every attribute), compared in full and in constant time with the
// next request of the same length, so that an object is never used for
// another key. Contexts that hold a slot's object count as its users: a slot
// in use is never replaced, and when every slot is in use the object is
// made outside the cache. The copies are wiped when their slot is replaced
// or the cache is cleared (session close, instance reset).

#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_trace.h"

namespace {

constexpr int kSlots = 2;  // an ECDSA and an RSA key, or a sign/verify pair

struct Slot {
  TEE_ObjectHandle obj;
  uint32_t users;     // contexts holding obj
  uint32_t last_use;  // the cache clock at the last hit
  uint8_t* id;        // the key's identity (TEE_Malloc'd), or null
  uint32_t id_len;
};

Slot g_slots[kSlots];
uint32_t g_clock;

bool is_value_attribute(uint32_t id) { return (id & TEE_ATTR_FLAG_VALUE) != 0; }

// The identity is type, size, count, then for each attribute its
// identifier and either its two values or its length and bytes, all words
// little-endian.
uint32_t identity_len(uint32_t attr_count, const TEE_Attribute* attrs) {
  uint32_t len = 12;
  for (uint32_t i = 0; i < attr_count; ++i)
    len += is_value_attribute(attrs[i].attributeID)
               ? 12
               : 8 + static_cast<uint32_t>(attrs[i].content.ref.length);
  return len;
}

// Feeds the identity to `sink` piece by piece.
template <typename Sink>
void identity_walk(uint32_t type, uint32_t bits, const TEE_Attribute* attrs,
                   uint32_t attr_count, Sink sink) {
  auto word = [&sink](uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    sink(b, 4);
  };
  word(type);
  word(bits);
  word(attr_count);
  for (uint32_t i = 0; i < attr_count; ++i) {
    const TEE_Attribute& a = attrs[i];
    word(a.attributeID);
    if (is_value_attribute(a.attributeID)) {
      word(a.content.value.a);
      word(a.content.value.b);
    } else {
      const uint32_t n = static_cast<uint32_t>(a.content.ref.length);
      word(n);
      sink(static_cast<const uint8_t*>(a.content.ref.buffer), n);
    }
  }
}

// Constant time in the bytes compared (the length is not secret).
bool identity_matches(const Slot& s, uint32_t type, uint32_t bits,
                      const TEE_Attribute* attrs, uint32_t attr_count,
                      uint32_t len) {
  if (s.id == nullptr || s.id_len != len) return false;
  uint32_t at = 0;
  uint8_t diff = 0;
  identity_walk(type, bits, attrs, attr_count,
                [&](const uint8_t* p, uint32_t n) {
                  for (uint32_t i = 0; i < n; ++i) diff |= s.id[at + i] ^ p[i];
                  at += n;
                });
  return diff == 0;
}

void slot_free(Slot* s) {
  if (s->obj != TEE_HANDLE_NULL) TEE_FreeTransientObject(s->obj);
  if (s->id != nullptr) {
    vx_wipe(s->id, s->id_len);
    TEE_Free(s->id);
  }
  memset(s, 0, sizeof(*s));
}

}  // namespace

TEE_Result vx_key_cache_get(const char* func, uint32_t type, uint32_t bits,
                            const TEE_Attribute* attrs, uint32_t attr_count,
                            TEE_ObjectHandle* obj, bool* cached) {
  *obj = TEE_HANDLE_NULL;
  *cached = false;
  const uint32_t len = identity_len(attr_count, attrs);
  for (Slot& s : g_slots) {
    if (s.obj != TEE_HANDLE_NULL &&
        identity_matches(s, type, bits, attrs, attr_count, len)) {
      s.users++;
      s.last_use = ++g_clock;
      *obj = s.obj;
      *cached = true;
      return TEE_SUCCESS;
    }
  }
  TEE_Result res =
      vx_make_key_object(func, type, bits, attrs, attr_count, obj);
  if (res != TEE_SUCCESS) return res;
  // An empty slot, else the least recently used one that no context holds.
  Slot* victim = nullptr;
  for (Slot& s : g_slots) {
    if (s.users != 0) continue;
    if (s.obj == TEE_HANDLE_NULL) {
      victim = &s;
      break;
    }
    if (victim == nullptr || s.last_use < victim->last_use) victim = &s;
  }
  if (victim == nullptr) return TEE_SUCCESS;  // the caller's own object
  uint8_t* id = static_cast<uint8_t*>(TEE_Malloc(len, TEE_MALLOC_FILL_ZERO));
  if (id == nullptr) return TEE_SUCCESS;
  slot_free(victim);
  uint32_t at = 0;
  identity_walk(type, bits, attrs, attr_count,
                [&](const uint8_t* p, uint32_t n) {
                  if (n != 0) memcpy(id + at, p, n);
                  at += n;
                });
  victim->obj = *obj;
  victim->users = 1;
  victim->last_use = ++g_clock;
  victim->id = id;
  victim->id_len = len;
  *cached = true;
  return TEE_SUCCESS;
}

void vx_key_cache_release(TEE_ObjectHandle obj) {
  for (Slot& s : g_slots) {
    if (s.obj != obj || s.users == 0) continue;
    s.users--;
    // A slot cleared while in use goes with its last user.
    if (s.users == 0 && s.id == nullptr) slot_free(&s);
    return;
  }
}

void vx_key_cache_clear(void) {
  for (Slot& s : g_slots) {
    if (s.users == 0) {
      slot_free(&s);
    } else if (s.id != nullptr) {
      vx_wipe(s.id, s.id_len);
      TEE_Free(s.id);
      s.id = nullptr;
      s.id_len = 0;
    }
  }
}
