// Transient objects and attributes of the host TEE internal API; the keys
// themselves are made in tee_keys.cc.
#include "tee_objects.h"

#include <openssl/crypto.h>

#include <cstring>

#include "tee_handles.h"
#include "tee_keys.h"

namespace tee_host {
namespace {

// Keeps key objects for a trusted application. Calls that take a handle resolve it through
// CheckObject, which looks it up in the table of live handles. An object is allocated empty with a
// type and a maximum size, then gets its key by being populated, generated or copied into, and can
// be read until it is reset or freed. All three routes pass CheckKeyAttrs, which decides whether
// the attributes form a key of that type and works out its size in bits. Cached OpenSSL keys
// depend on the attributes, so both are released together.
constexpr uint32_t kObjectMagic = 0x6f626a31;  // "obj1"

using LiveObjects = LiveHandles<tee_object, kObjectMagic>;

// Groups the types whose key is one byte string. Checking and generation branch on this, so a new
// symmetric type has to be listed here as well as in ValidMaxSize.
bool IsSecretType(uint32_t type) {
  switch (type) {
    case TEE_TYPE_AES:
    case TEE_TYPE_DES:
    case TEE_TYPE_DES3:
    case TEE_TYPE_HMAC_MD5:
    case TEE_TYPE_HMAC_SHA1:
    case TEE_TYPE_HMAC_SHA224:
    case TEE_TYPE_HMAC_SHA256:
    case TEE_TYPE_HMAC_SHA384:
    case TEE_TYPE_HMAC_SHA512:
    case TEE_TYPE_GENERIC_SECRET:
    case TEE_TYPE_HKDF_IKM:
    case TEE_TYPE_PBKDF2_PASSWORD:
      return true;
    default:
      return false;
  }
}

// Other types also fall through to TEE_ATTR_SECRET_VALUE, so callers test IsSecretType first.
uint32_t SecretAttrId(uint32_t type) {
  if (type == TEE_TYPE_HKDF_IKM) return TEE_ATTR_HKDF_IKM;
  if (type == TEE_TYPE_PBKDF2_PASSWORD) return TEE_ATTR_PBKDF2_PASSWORD;
  return TEE_ATTR_SECRET_VALUE;
}

bool IsEcType(uint32_t type) {
  return type == TEE_TYPE_ECDSA_KEYPAIR || type == TEE_TYPE_ECDSA_PUBLIC_KEY ||
         type == TEE_TYPE_ECDH_KEYPAIR || type == TEE_TYPE_ECDH_PUBLIC_KEY;
}

bool IsRsaType(uint32_t type) {
  return type == TEE_TYPE_RSA_KEYPAIR || type == TEE_TYPE_RSA_PUBLIC_KEY;
}

// Key sizes an object of `type` may be allocated for. HMAC keys have the GP
// API's ranges per digest (OP-TEE refuses a shorter key, as here):
// MD5 64..512, SHA-1 80..512, SHA-224 112..512, SHA-256 192..1024, SHA-384
// and SHA-512 256..1024 bits; callers zero-extend shorter keys, which leaves
// the MAC unchanged.
bool ValidMaxSize(uint32_t type, uint32_t size) {
  // Applied to the maximum size at allocation and again to the requested size in TEE_GenerateKey.
  switch (type) {
    case TEE_TYPE_AES:
      return size == 128 || size == 192 || size == 256;
    case TEE_TYPE_DES:
      // The same 8-byte DES key may be sized without its parity bits (56) or with them (64).
      return size == 56 || size == 64;
    case TEE_TYPE_DES3:
      // 112 and 128 both mean a 16-byte two-key value, 168 and 192 a 24-byte three-key one.
      return size == 112 || size == 168 || size == 128 || size == 192;
    case TEE_TYPE_HMAC_MD5:
      return size >= 64 && size <= 512 && size % 8 == 0;
    case TEE_TYPE_HMAC_SHA1:
      return size >= 80 && size <= 512 && size % 8 == 0;
    case TEE_TYPE_HMAC_SHA224:
      return size >= 112 && size <= 512 && size % 8 == 0;
    case TEE_TYPE_HMAC_SHA256:
      return size >= 192 && size <= 1024 && size % 8 == 0;
    case TEE_TYPE_HMAC_SHA384:
    case TEE_TYPE_HMAC_SHA512:
      return size >= 256 && size <= 1024 && size % 8 == 0;
    case TEE_TYPE_GENERIC_SECRET:
    case TEE_TYPE_HKDF_IKM:
    case TEE_TYPE_PBKDF2_PASSWORD:
      return size >= 8 && size <= 8192 && size % 8 == 0;
    case TEE_TYPE_RSA_KEYPAIR:
    case TEE_TYPE_RSA_PUBLIC_KEY:
      return size >= 256 && size <= 4096;
    case TEE_TYPE_ECDSA_KEYPAIR:
    case TEE_TYPE_ECDSA_PUBLIC_KEY:
    case TEE_TYPE_ECDH_KEYPAIR:
    case TEE_TYPE_ECDH_PUBLIC_KEY:
      return size == 192 || size == 224 || size == 256 || size == 384 ||
             size == 521;
    default:
      return false;
  }
}

// Public-key types refuse the private attributes, so a key pair that carries its private half
// cannot be copied into a public-key object.
bool AttrBelongs(uint32_t type, uint32_t id) {
  if (IsSecretType(type)) return id == SecretAttrId(type);
  if (IsRsaType(type)) {
    switch (id) {
      case TEE_ATTR_RSA_MODULUS:
      case TEE_ATTR_RSA_PUBLIC_EXPONENT:
        return true;
      case TEE_ATTR_RSA_PRIVATE_EXPONENT:
      case TEE_ATTR_RSA_PRIME1:
      case TEE_ATTR_RSA_PRIME2:
      case TEE_ATTR_RSA_EXPONENT1:
      case TEE_ATTR_RSA_EXPONENT2:
      case TEE_ATTR_RSA_COEFFICIENT:
        return type == TEE_TYPE_RSA_KEYPAIR;
      default:
        return false;
    }
  }
  if (IsEcType(type)) {
    switch (id) {
      case TEE_ATTR_ECC_PUBLIC_VALUE_X:
      case TEE_ATTR_ECC_PUBLIC_VALUE_Y:
      case TEE_ATTR_ECC_CURVE:
        return true;
      case TEE_ATTR_ECC_PRIVATE_VALUE:
        return type == TEE_TYPE_ECDSA_KEYPAIR || type == TEE_TYPE_ECDH_KEYPAIR;
      default:
        return false;
    }
  }
  return false;
}

// Counts the significant bits of a big-endian number. Bytes from the first non-zero one are
// counted whole, then one bit is taken off for each clear high bit: 00 01 00 gives 2 * 8 = 16,
// less 7 for the 01 byte, so 9.
uint32_t BitLength(const std::vector<uint8_t>& v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  // Empty or all-zero input has no first non-zero byte. Returning here keeps v[i] in range and
  // ensures that the shift loop below meets a set bit.
  if (i == v.size()) return 0;
  uint32_t bits = static_cast<uint32_t>((v.size() - i) * 8);
  for (uint8_t top = v[i]; (top & 0x80) == 0; top <<= 1) --bits;
  return bits;
}

}  // namespace

// Takes the bytes by value and moves them on, so a caller passing with std::move hands over its
// buffer and leaves no second copy of the key.
void PutRef(Attrs* attrs, uint32_t id, std::vector<uint8_t> bytes) {
  Attr a;
  a.id = id;
  a.ref = std::move(bytes);
  attrs->push_back(std::move(a));
}

namespace {

// Checks attributes for the object and makes them its key (the object is
// then initialised); on failure they are wiped and the object is unchanged.
TEE_Result InstallAttrs(tee_object* o, Attrs* attrs) {
  // The size goes to a local first, so a failed check leaves the object's info untouched.
  uint32_t size = 0;
  TEE_Result res = CheckKeyAttrs(o->info.objectType, o->info.maxObjectSize, *attrs, &size);
  if (res != TEE_SUCCESS) {
    WipeAttrs(attrs);
    return res;
  }
  o->attrs = std::move(*attrs);
  o->info.objectSize = size;
  // From here on CheckFreshTransient refuses the object, so a second populate or generate panics
  // until it is reset.
  o->info.handleFlags |= TEE_HANDLE_FLAG_INITIALIZED;
  return TEE_SUCCESS;
}

// A transient object that has no key yet, or a panic.
tee_object* CheckFreshTransient(TEE_ObjectHandle object) {
  tee_object* o = CheckObject(object);
  // Filling an object twice, or filling a persistent one this way, is a caller's programming error
  // and gets a panic instead of an error code.
  if (o->info.handleFlags & (TEE_HANDLE_FLAG_PERSISTENT | TEE_HANDLE_FLAG_INITIALIZED))
    TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  return o;
}
}  // namespace

void WipeAttrs(Attrs* attrs) {
  for (Attr& a : *attrs) {
    // OPENSSL_cleanse is used because a plain memset just before the memory is released may be
    // optimised away.
    if (!a.ref.empty()) OPENSSL_cleanse(a.ref.data(), a.ref.size());
  }
  attrs->clear();
}

// The pointer leads into the list and is good until the list is changed or wiped. Stopping at the
// first match is enough for an object's key, since CheckKeyAttrs refuses duplicate ids.
const Attr* FindAttr(const Attrs& attrs, uint32_t id) {
  for (const Attr& a : attrs) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// The id itself tells which part of an attribute is in use: the values a and b when the flag bit
// is set, else the byte string.
bool IsValueAttr(uint32_t id) { return (id & TEE_ATTR_FLAG_VALUE) != 0; }

// Zeros after the first non-zero byte stay: 00 00 1F 00 becomes 1F 00.
std::vector<uint8_t> StripLeadingZeros(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n && p[i] == 0) ++i;
  return std::vector<uint8_t>(p + i, p + n);
}

// Each output pointer may be null when the caller has no use for it. For an unknown curve none of
// them is written.
bool CurveInfo(uint32_t curve, const char** group, uint32_t* bits,
               uint32_t* coord_bytes) {
  static const struct {
    uint32_t curve;
    const char* group;
    uint32_t bits;
  } kCurves[] = {
      {TEE_ECC_CURVE_NIST_P192, "prime192v1", 192},
      {TEE_ECC_CURVE_NIST_P224, "secp224r1", 224},
      {TEE_ECC_CURVE_NIST_P256, "prime256v1", 256},
      {TEE_ECC_CURVE_NIST_P384, "secp384r1", 384},
      {TEE_ECC_CURVE_NIST_P521, "secp521r1", 521},
  };
  for (const auto& c : kCurves) {
    if (c.curve == curve) {
      if (group) *group = c.group;
      if (bits) *bits = c.bits;
      // Rounds up to whole bytes: 521 bits need (521 + 7) / 8 = 66 bytes, 256 bits need 32.
      if (coord_bytes) *coord_bytes = (c.bits + 7) / 8;
      return true;
    }
  }
  return false;
}

const char* DigestName(uint32_t digest) {
  static const char* const kNames[] = {nullptr,  "MD5",    "SHA1",  "SHA224",
                                       "SHA256", "SHA384", "SHA512"};
  // The range test keeps other numbers from indexing past the table.
  return digest >= 1 && digest <= 6 ? kNames[digest] : nullptr;
}

// Lengths are in bytes and indexed like the table in DigestName, so the two must stay in step: 4
// is SHA-256 there and 32 here. An unknown number gives 0.
uint32_t DigestLength(uint32_t digest) {
  static const uint32_t kLengths[] = {0, 16, 20, 28, 32, 48, 64};
  return digest >= 1 && digest <= 6 ? kLengths[digest] : 0;
}

tee_object* CheckObject(TEE_ObjectHandle object) {
  return LiveObjects::All().Check(object);
}

// The handle is live when this returns, but its type, sizes and usage are still zero. The caller
// fills them in before handing it out.
tee_object* NewObjectHandle() {
  tee_object* o = new tee_object();
  o->magic = kObjectMagic;
  memset(&o->info, 0, sizeof(o->info));
  LiveObjects::All().Add(o);
  return o;
}

// Gives up the object's own references. An operation using one of these keys took its own, so it
// keeps working. Nulling the slots makes a repeated call harmless and lets TEE_SetOperationKey
// build a fresh key.
void DropObjectKeys(tee_object* object) {
  for (EVP_PKEY*& k : object->pkeys) {
    EVP_PKEY_free(k);
    k = nullptr;
  }
}

void DeleteObjectHandle(tee_object* object) {
  // Taken out of the table first, so the handle no longer resolves once its contents start to go.
  LiveObjects::All().Remove(object);
  DropObjectKeys(object);
  WipeAttrs(&object->attrs);
  object->magic = 0;
  delete object;
}

// Works in two steps: each attribute must belong to the type and appear once, then the mandatory
// ones are looked up and the size is derived for the key family. key_size is written on success
// alone, so callers need not restore anything after a failure.
TEE_Result CheckKeyAttrs(uint32_t type, uint32_t max_size, const Attrs& attrs,
                         uint32_t* key_size) {
  for (size_t i = 0; i < attrs.size(); ++i) {
    if (!AttrBelongs(type, attrs[i].id)) return TEE_ERROR_BAD_PARAMETERS;
    // Comparing each id with the earlier ones is quadratic, but an acceptable list is short: eight
    // entries for a full RSA key pair.
    for (size_t j = 0; j < i; ++j) {
      if (attrs[j].id == attrs[i].id) return TEE_ERROR_BAD_PARAMETERS;
    }
  }
  uint32_t size = 0;
  if (IsSecretType(type)) {
    const Attr* s = FindAttr(attrs, SecretAttrId(type));
    if (s == nullptr) return TEE_ERROR_BAD_PARAMETERS;
    size = static_cast<uint32_t>(s->ref.size() * 8);
    if (type == TEE_TYPE_DES) {
      if (s->ref.size() != 8) return TEE_ERROR_BAD_PARAMETERS;
      // DES strength leaves out the parity bits, so 8 stored bytes are reported as 56 bits.
      size = 56;
    } else if (type == TEE_TYPE_DES3) {
      if (s->ref.size() != 16 && s->ref.size() != 24)
        return TEE_ERROR_BAD_PARAMETERS;
      // Seven key bits per byte: 16 * 7 = 112, 24 * 7 = 168.
      size = static_cast<uint32_t>(s->ref.size() * 7);
      // Brings a maximum given with parity bits to the same scale as size: 128 / 8 * 7 = 112, 192
      // / 8 * 7 = 168.
      if (max_size == 128 || max_size == 192) max_size = max_size / 8 * 7;
    } else if (type == TEE_TYPE_AES) {
      if (size != 128 && size != 192 && size != 256)
        return TEE_ERROR_BAD_PARAMETERS;
    } else if (size == 0) {
      // The HMAC, generic, HKDF and PBKDF2 secrets may have any length up to the maximum, but not
      // zero.
      return TEE_ERROR_BAD_PARAMETERS;
    }
    if (type == TEE_TYPE_DES && max_size == 64) max_size = 56;
  } else if (IsRsaType(type)) {
    const Attr* n = FindAttr(attrs, TEE_ATTR_RSA_MODULUS);
    const Attr* e = FindAttr(attrs, TEE_ATTR_RSA_PUBLIC_EXPONENT);
    // An exponent that is present but all zeros is treated like a missing one.
    if (n == nullptr || e == nullptr || BitLength(e->ref) == 0)
      return TEE_ERROR_BAD_PARAMETERS;
    if (type == TEE_TYPE_RSA_KEYPAIR) {
      const Attr* d = FindAttr(attrs, TEE_ATTR_RSA_PRIVATE_EXPONENT);
      if (d == nullptr || BitLength(d->ref) == 0) return TEE_ERROR_BAD_PARAMETERS;
      // The CRT values come all together or not at all.
      int crt = 0;
      for (uint32_t id : {TEE_ATTR_RSA_PRIME1, TEE_ATTR_RSA_PRIME2,
                          TEE_ATTR_RSA_EXPONENT1, TEE_ATTR_RSA_EXPONENT2,
                          TEE_ATTR_RSA_COEFFICIENT}) {
        // Adds 1 for each CRT value found, so the sum runs from 0 to 5.
        crt += FindAttr(attrs, id) != nullptr;
      }
      if (crt != 0 && crt != 5) return TEE_ERROR_BAD_PARAMETERS;
    }
    // Measures the number and not its buffer: 257 bytes that begin 00 80 still make a 2048-bit
    // key.
    size = BitLength(n->ref);
  } else if (IsEcType(type)) {
    const Attr* c = FindAttr(attrs, TEE_ATTR_ECC_CURVE);
    uint32_t coord = 0;
    // The curve fixes both the key size and the coordinate limit, so it is mandatory even beside a
    // lone private value.
    if (c == nullptr || !CurveInfo(c->a, nullptr, &size, &coord))
      return TEE_ERROR_BAD_PARAMETERS;
    const Attr* x = FindAttr(attrs, TEE_ATTR_ECC_PUBLIC_VALUE_X);
    const Attr* y = FindAttr(attrs, TEE_ATTR_ECC_PUBLIC_VALUE_Y);
    const Attr* d = FindAttr(attrs, TEE_ATTR_ECC_PRIVATE_VALUE);
    // Absent and empty values are treated alike, as length zero.
    size_t xl = x ? x->ref.size() : 0, yl = y ? y->ref.size() : 0;
    size_t dl = d ? d->ref.size() : 0;
    // Shorter values pass, but extra length is refused even if it is leading zeros: 33 bytes fail
    // on P-256, whose limit is 32.
    if (xl > coord || yl > coord || dl > coord) return TEE_ERROR_BAD_PARAMETERS;
    // A key pair needs its private value or its public point; the missing
    // half is derived (point) or absent (private) when it is used.
    bool have_point = xl != 0 && yl != 0;
    bool have_private = dl != 0;
    // One coordinate without the other is no point, for key pairs and public keys alike.
    if ((xl != 0) != (yl != 0)) return TEE_ERROR_BAD_PARAMETERS;
    if (type == TEE_TYPE_ECDSA_KEYPAIR || type == TEE_TYPE_ECDH_KEYPAIR) {
      if (!have_point && !have_private) return TEE_ERROR_BAD_PARAMETERS;
    } else if (!have_point) {
      return TEE_ERROR_BAD_PARAMETERS;
    }
  } else {
    return TEE_ERROR_BAD_PARAMETERS;
  }
  if (size > max_size) return TEE_ERROR_BAD_PARAMETERS;
  *key_size = size;
  return TEE_SUCCESS;
}

}  // namespace tee_host

using tee_host::Attr;
using tee_host::Attrs;
using tee_host::CheckObject;

extern "C" {

// Keeps the caller's pointer and not the bytes, so the buffer must stay valid until the attribute
// has been used.
void TEE_InitRefAttribute(TEE_Attribute* attr, uint32_t attributeID,
                          const void* buffer, uint32_t length) {
  // The id must match the part of content filled in here, because readers choose that part from
  // the id alone.
  if (attr == nullptr || tee_host::IsValueAttr(attributeID))
    TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  attr->attributeID = attributeID;
  attr->content.ref.buffer = const_cast<void*>(buffer);
  attr->content.ref.length = length;
}

void TEE_InitValueAttribute(TEE_Attribute* attr, uint32_t attributeID,
                            uint32_t a, uint32_t b) {
  if (attr == nullptr || !tee_host::IsValueAttr(attributeID))
    TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  attr->attributeID = attributeID;
  attr->content.value.a = a;
  attr->content.value.b = b;
}

TEE_Result TEE_AllocateTransientObject(uint32_t objectType,
                                       uint32_t maxObjectSize,
                                       TEE_ObjectHandle* object) {
  if (object == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  *object = TEE_HANDLE_NULL;
  // A bad size for a known type gives the same result as an unknown type. The caller's handle is
  // already null by then.
  if (!tee_host::ValidMaxSize(objectType, maxObjectSize))
    return TEE_ERROR_NOT_SUPPORTED;
  tee_object* o = tee_host::NewObjectHandle();
  o->info.objectType = objectType;
  o->info.maxObjectSize = maxObjectSize;
  o->info.objectUsage = TEE_USAGE_DEFAULT;
  *object = o;
  return TEE_SUCCESS;
}

void TEE_FreeTransientObject(TEE_ObjectHandle object) {
  if (object == TEE_HANDLE_NULL) return;
  tee_object* o = CheckObject(object);
  if (o->info.handleFlags & TEE_HANDLE_FLAG_PERSISTENT)
    TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  tee_host::DeleteObjectHandle(o);
}

void TEE_ResetTransientObject(TEE_ObjectHandle object) {
  if (object == TEE_HANDLE_NULL) return;
  tee_object* o = CheckObject(object);
  if (o->info.handleFlags & TEE_HANDLE_FLAG_PERSISTENT)
    TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  // The next key must not find the old one in this cache, or TEE_SetOperationKey would hand out
  // the previous key.
  tee_host::DropObjectKeys(o);
  tee_host::WipeAttrs(&o->attrs);
  o->info.objectSize = 0;
  // Earlier restrictions applied to the key that has just been wiped, so the emptied object starts
  // again with the default usage.
  o->info.objectUsage = TEE_USAGE_DEFAULT;
  o->info.handleFlags = 0;
}

TEE_Result TEE_PopulateTransientObject(TEE_ObjectHandle object,
                                       const TEE_Attribute* attrs,
                                       uint32_t attrCount) {
  tee_object* o = tee_host::CheckFreshTransient(object);
  if (attrCount != 0 && attrs == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  // Everything is gathered in a local list first, so a failure midway leaves the object as it was,
  // and the caller's buffers are free again after the call.
  Attrs copy;
  for (uint32_t i = 0; i < attrCount; ++i) {
    Attr a;
    a.id = attrs[i].attributeID;
    if (tee_host::IsValueAttr(a.id)) {
      a.a = attrs[i].content.value.a;
      a.b = attrs[i].content.value.b;
    } else {
      const uint8_t* p = static_cast<const uint8_t*>(attrs[i].content.ref.buffer);
      uint32_t n = attrs[i].content.ref.length;
      // A null buffer of length zero passes as an empty value. With a length it is an error, and
      // the key bytes copied so far are wiped before returning.
      if (n != 0 && p == nullptr) {
        tee_host::WipeAttrs(&copy);
        return TEE_ERROR_BAD_PARAMETERS;
      }
      if (n != 0) a.ref.assign(p, p + n);
    }
    copy.push_back(std::move(a));
  }
  return tee_host::InstallAttrs(o, &copy);
}

TEE_Result TEE_CopyObjectAttributes1(TEE_ObjectHandle destObject,
                                     TEE_ObjectHandle srcObject) {
  tee_object* dst = CheckObject(destObject);
  tee_object* src = CheckObject(srcObject);
  if ((dst->info.handleFlags & TEE_HANDLE_FLAG_INITIALIZED) ||
      !(src->info.handleFlags & TEE_HANDLE_FLAG_INITIALIZED)) {
    TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  }
  uint32_t size = 0;
  // The check uses the destination's type and limit, so a key that suits its source can still be
  // refused here.
  TEE_Result res = tee_host::CheckKeyAttrs(dst->info.objectType,
                                           dst->info.maxObjectSize, src->attrs, &size);
  if (res != TEE_SUCCESS) return res;
  // The bytes are duplicated, so either object may be reset or freed first. The cached OpenSSL
  // keys stay with the source, and the copy gets its own when it is used.
  dst->attrs = src->attrs;
  dst->info.objectSize = size;
  // A copy cannot gain rights: if the source lacks TEE_USAGE_EXTRACTABLE, the destination loses it
  // too.
  dst->info.objectUsage &= src->info.objectUsage;
  dst->info.handleFlags |= TEE_HANDLE_FLAG_INITIALIZED;
  return TEE_SUCCESS;
}

TEE_Result TEE_GenerateKey(TEE_ObjectHandle object, uint32_t keySize,
                           const TEE_Attribute* params, uint32_t paramCount) {
  tee_object* o = tee_host::CheckFreshTransient(object);
  if (paramCount != 0 && params == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  uint32_t type = o->info.objectType;
  // Both tests are needed: 200 bits is below the limit of an object made for AES-256, yet is no
  // AES key size.
  if (keySize > o->info.maxObjectSize || !tee_host::ValidMaxSize(type, keySize))
    return TEE_ERROR_BAD_PARAMETERS;
  Attrs attrs;
  TEE_Result res = TEE_SUCCESS;
  if (tee_host::IsSecretType(type)) {
    size_t bytes = keySize / 8;
    if (type == TEE_TYPE_DES) bytes = 8;
    // keySize / 8 would give 14 or 21 bytes for 112 or 168 bits, but CheckKeyAttrs demands the
    // stored form of 16 or 24.
    if (type == TEE_TYPE_DES3) bytes = (keySize == 112 || keySize == 128) ? 16 : 24;
    std::vector<uint8_t> key(bytes);
    TEE_GenerateRandom(key.data(), static_cast<uint32_t>(key.size()));
    tee_host::PutRef(&attrs, tee_host::SecretAttrId(type), std::move(key));
  } else if (type == TEE_TYPE_RSA_KEYPAIR) {
    res = tee_host::GenerateRsa(keySize, params, paramCount, &attrs);
  } else if (type == TEE_TYPE_ECDSA_KEYPAIR || type == TEE_TYPE_ECDH_KEYPAIR) {
    res = tee_host::GenerateEc(keySize, params, paramCount, &attrs);
  } else {
    // Public-key types end up here, since generation needs an object that can hold the private
    // half.
    res = TEE_ERROR_NOT_SUPPORTED;
  }
  if (res != TEE_SUCCESS) {
    tee_host::WipeAttrs(&attrs);
    return res;
  }
  // A generated key that fails the checks is our fault, not the caller's.
  return tee_host::InstallAttrs(o, &attrs) == TEE_SUCCESS ? TEE_SUCCESS : TEE_ERROR_GENERIC;
}

TEE_Result TEE_GetObjectInfo1(TEE_ObjectHandle object,
                              TEE_ObjectInfo* objectInfo) {
  tee_object* o = CheckObject(object);
  if (objectInfo == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  *objectInfo = o->info;
  if (o->info.handleFlags & TEE_HANDLE_FLAG_PERSISTENT)
    tee_host::FillPersistentInfo(o, objectInfo);
  return TEE_SUCCESS;
}

TEE_Result TEE_RestrictObjectUsage1(TEE_ObjectHandle object,
                                    uint32_t objectUsage) {
  tee_object* o = CheckObject(object);
  // Bits can be cleared this way but not set again.
  o->info.objectUsage &= objectUsage;
  return TEE_SUCCESS;
}

TEE_Result TEE_GetObjectBufferAttribute(TEE_ObjectHandle object,
                                        uint32_t attributeID, void* buffer,
                                        uint32_t* size) {
  tee_object* o = CheckObject(object);
  if (size == nullptr || tee_host::IsValueAttr(attributeID))
    TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  if (!(o->info.handleFlags & TEE_HANDLE_FLAG_INITIALIZED))
    return TEE_ERROR_ITEM_NOT_FOUND;
  const Attr* a = tee_host::FindAttr(o->attrs, attributeID);
  if (a == nullptr) return TEE_ERROR_ITEM_NOT_FOUND;
  // Public attributes can be read whatever the usage. The test follows the lookup, so asking for a
  // private attribute that the object does not hold returns TEE_ERROR_ITEM_NOT_FOUND and does not
  // panic.
  if (!(attributeID & TEE_ATTR_FLAG_PUBLIC) &&
      !(o->info.objectUsage & TEE_USAGE_EXTRACTABLE)) {
    TEE_Panic(TEE_ERROR_ACCESS_DENIED);
  }
  uint32_t need = static_cast<uint32_t>(a->ref.size());
  // The capacity is saved before *size is overwritten with the length needed. With 16 bytes
  // offered for a 32-byte value, the caller gets TEE_ERROR_SHORT_BUFFER and 32, and can call
  // again.
  uint32_t cap = *size;
  *size = need;
  if (cap < need) return TEE_ERROR_SHORT_BUFFER;
  if (need != 0) {
    if (buffer == nullptr) return TEE_ERROR_SHORT_BUFFER;
    memcpy(buffer, a->ref.data(), need);
  }
  return TEE_SUCCESS;
}

TEE_Result TEE_GetObjectValueAttribute(TEE_ObjectHandle object,
                                       uint32_t attributeID, uint32_t* a,
                                       uint32_t* b) {
  tee_object* o = CheckObject(object);
  if (!tee_host::IsValueAttr(attributeID)) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  // An object without a key has an empty list, so this lookup also covers the uninitialised case.
  const Attr* at = tee_host::FindAttr(o->attrs, attributeID);
  if (at == nullptr) return TEE_ERROR_ITEM_NOT_FOUND;
  if (a) *a = at->a;
  if (b) *b = at->b;
  return TEE_SUCCESS;
}

}  // extern "C"
