// Private structures of the host TEE internal API: objects (transient and
// persistent handles) and their attributes.
#ifndef PLATFORM_HOST_TEE_INTERNAL_TEE_OBJECTS_H_
#define PLATFORM_HOST_TEE_INTERNAL_TEE_OBJECTS_H_

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tee_internal_api.h"

namespace tee_host {

// One attribute held by an object: a byte string, or the values a and b.
struct Attr {
  uint32_t id = 0;
  std::vector<uint8_t> ref;
  uint32_t a = 0;
  uint32_t b = 0;
};

using Attrs = std::vector<Attr>;

// Zeroes attribute bytes before they are dropped; keys must not linger.
void WipeAttrs(Attrs* attrs);
const Attr* FindAttr(const Attrs& attrs, uint32_t id);
bool IsValueAttr(uint32_t id);
// Appends a byte-string attribute.
void PutRef(Attrs* attrs, uint32_t id, std::vector<uint8_t> bytes);

struct PersistentObject;  // storage.cc

}  // namespace tee_host

struct tee_object {
  uint32_t magic;
  TEE_ObjectInfo info;  // objectSize is the key size in bits
  tee_host::Attrs attrs;
  // Persistent handles only.
  std::shared_ptr<tee_host::PersistentObject> persistent;
  uint32_t data_flags = 0;  // TEE_DATA_FLAG_* the handle was opened with
  uint32_t position = 0;    // data position of this handle
  // Transient RSA and EC objects: the OpenSSL keys TEE_SetOperationKey built
  // from the attributes ([0] the public half, [1] the key pair), kept for the
  // object's next operations (OpenSSL's per-key set-up, such as the RSA
  // blinding and Montgomery values, then runs once) and dropped with the
  // attributes.
  EVP_PKEY* pkeys[2] = {nullptr, nullptr};
};

namespace tee_host {

// Ends the instance with `code` unless `object` is a live handle.
tee_object* CheckObject(TEE_ObjectHandle object);
// A new handle of the given type, not yet registered as a transient object.
tee_object* NewObjectHandle();
void DeleteObjectHandle(tee_object* object);
// Frees the OpenSSL keys built from the object's attributes.
void DropObjectKeys(tee_object* object);

// Object info of a persistent handle (data size and position included).
void FillPersistentInfo(const tee_object* object, TEE_ObjectInfo* info);

// Checks attributes against an object type and computes the key size in
// bits; TEE_ERROR_BAD_PARAMETERS when a mandatory attribute is missing, an
// attribute does not belong to the type or the key does not fit max_size.
TEE_Result CheckKeyAttrs(uint32_t type, uint32_t max_size, const Attrs& attrs,
                         uint32_t* key_size);

// OpenSSL group name and coordinate size in bytes of a GlobalPlatform curve;
// false for an unknown curve.
bool CurveInfo(uint32_t curve, const char** group, uint32_t* bits,
               uint32_t* coord_bytes);

// OpenSSL digest name of digest number 1 (MD5) .. 6 (SHA-512), else NULL.
const char* DigestName(uint32_t digest);
uint32_t DigestLength(uint32_t digest);

// Minimal big-endian bytes of a number (empty for zero).
std::vector<uint8_t> StripLeadingZeros(const uint8_t* p, size_t n);

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_INTERNAL_TEE_OBJECTS_H_
