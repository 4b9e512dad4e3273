// Keys of the host TEE internal API in OpenSSL: RSA and EC key pairs
// generated into object attributes, and OpenSSL keys built from them.
#include "tee_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>

namespace tee_host {
namespace {

// RSA attributes and their OpenSSL names: n, e, d first, then the CRT
// values.
const struct {
  // The order of the rows matters: BuildRsaKey takes the first two for a public key, insists on
  // the first three for a private one and treats the rest as optional. Its array of eight numbers
  // has to match the row count.
  uint32_t id;
  const char* name;
} kRsaParts[] = {
    {TEE_ATTR_RSA_MODULUS, OSSL_PKEY_PARAM_RSA_N},
    {TEE_ATTR_RSA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E},
    {TEE_ATTR_RSA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D},
    {TEE_ATTR_RSA_PRIME1, OSSL_PKEY_PARAM_RSA_FACTOR1},
    {TEE_ATTR_RSA_PRIME2, OSSL_PKEY_PARAM_RSA_FACTOR2},
    {TEE_ATTR_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT1},
    {TEE_ATTR_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_EXPONENT2},
    {TEE_ATTR_RSA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
};

// Big-endian bytes of a number. With pad_to above zero the result has that width, so 0x0102 padded
// to 4 is 00 00 01 02, and pad_to must be large enough for the number. With 0 it has the shortest
// form, 01 02, and the number zero gives an empty vector.
std::vector<uint8_t> BnBytes(const BIGNUM* bn, int pad_to) {
  int n = pad_to > 0 ? pad_to : BN_num_bytes(bn);
  std::vector<uint8_t> out(static_cast<size_t>(n));
  if (n > 0) BN_bn2binpad(bn, out.data(), n);
  return out;
}

// Null stands for a missing attribute and for an empty one alike; otherwise an empty value would
// be read as the number zero. The caller frees the result.
BIGNUM* AttrBn(const Attrs& attrs, uint32_t id) {
  const Attr* a = FindAttr(attrs, id);
  if (a == nullptr || a->ref.empty()) return nullptr;
  return BN_bin2bn(a->ref.data(), static_cast<int>(a->ref.size()), nullptr);
}

// Frees a parameter array built from key attributes, its values wiped
// first: OSSL_PARAM_free clears only the part built from secure-heap numbers,
// and the private numbers here come from plain memory.
void FreeParamsWiped(OSSL_PARAM* params) {
  // Callers come here on their failure paths too, where no array was built.
  if (params == nullptr) return;
  // The array has no count; it ends at the entry whose key is null.
  for (OSSL_PARAM* p = params; p->key != nullptr; ++p) {
    if (p->data != nullptr) OPENSSL_cleanse(p->data, p->data_size);
  }
  OSSL_PARAM_free(params);
}

// RSA key generation below OpenSSL's smallest size (512 bits), kept for
// callers that still ask for 256-bit keys: two primes of half the size, the
// usual CRT values.
TEE_Result GenerateSmallRsa(uint32_t bits, const BIGNUM* e, Attrs* out) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* p = BN_new();
  BIGNUM* q = BN_new();
  BIGNUM* n = BN_new();
  BIGNUM* d = BN_new();
  BIGNUM* p1 = BN_new();
  BIGNUM* q1 = BN_new();
  BIGNUM* phi = BN_new();
  BIGNUM* gcd = BN_new();
  BIGNUM* dp = BN_new();
  BIGNUM* dq = BN_new();
  BIGNUM* qinv = BN_new();
  TEE_Result res = TEE_ERROR_GENERIC;
  // A single check covers all the allocations. The free functions below accept null, so a partly
  // failed setup skips the loop and goes through the same cleanup.
  bool ok = ctx && p && q && n && d && p1 && q1 && phi && gcd && dp && dq && qinv;
  // An unsuitable pair of primes leads to another attempt, while a failure of the prime generator
  // ends the loop. After 100 attempts without a key, res is still the generic error.
  for (int attempt = 0; ok && attempt < 100; ++attempt) {
    // An odd size gives p the extra bit: 256 splits into 128 and 128, 257 into 129 and 128.
    if (!BN_generate_prime_ex(p, static_cast<int>(bits - bits / 2), 0, nullptr,
                              nullptr, nullptr) ||
        !BN_generate_prime_ex(q, static_cast<int>(bits / 2), 0, nullptr,
                              nullptr, nullptr)) {
      break;
    }
    if (BN_cmp(p, q) == 0) continue;
    // Keeps p the larger prime, so q is already below p when its inverse modulo p is taken for the
    // coefficient.
    if (BN_cmp(p, q) < 0) BN_swap(p, q);
    BN_mul(n, p, q, ctx);
    // The product of two 128-bit primes can have 255 bits. Such a modulus is thrown away, so a key
    // has exactly the size asked for.
    if (static_cast<uint32_t>(BN_num_bits(n)) != bits) continue;
    BN_sub(p1, p, BN_value_one());
    BN_sub(q1, q, BN_value_one());
    BN_mul(phi, p1, q1, ctx);
    BN_gcd(gcd, e, phi, ctx);
    // The private exponent exists only if e shares no factor with phi. With e = 3 and p = 7, p - 1
    // = 6 shares the factor 3, and new primes are needed.
    if (!BN_is_one(gcd)) continue;
    if (BN_mod_inverse(d, e, phi, ctx) == nullptr) continue;
    BN_mod(dp, d, p1, ctx);
    BN_mod(dq, d, q1, ctx);
    if (BN_mod_inverse(qinv, q, p, ctx) == nullptr) continue;
    // Nothing is stored before this point, so rejected attempts leave no attributes behind. The
    // values have no padding, and a small one can take fewer bytes than its prime.
    PutRef(out, TEE_ATTR_RSA_MODULUS, BnBytes(n, 0));
    PutRef(out, TEE_ATTR_RSA_PUBLIC_EXPONENT, BnBytes(e, 0));
    PutRef(out, TEE_ATTR_RSA_PRIVATE_EXPONENT, BnBytes(d, 0));
    PutRef(out, TEE_ATTR_RSA_PRIME1, BnBytes(p, 0));
    PutRef(out, TEE_ATTR_RSA_PRIME2, BnBytes(q, 0));
    PutRef(out, TEE_ATTR_RSA_EXPONENT1, BnBytes(dp, 0));
    PutRef(out, TEE_ATTR_RSA_EXPONENT2, BnBytes(dq, 0));
    PutRef(out, TEE_ATTR_RSA_COEFFICIENT, BnBytes(qinv, 0));
    res = TEE_SUCCESS;
    break;
  }
  BN_CTX_free(ctx);
  // Numbers that reveal the private key are wiped as they are freed. The modulus is public, so
  // plain BN_free is enough for it.
  BN_clear_free(p);
  BN_clear_free(q);
  BN_free(n);
  BN_clear_free(d);
  BN_clear_free(p1);
  BN_clear_free(q1);
  BN_clear_free(phi);
  BN_free(gcd);
  BN_clear_free(dp);
  BN_clear_free(dq);
  BN_clear_free(qinv);
  return res;
}

}  // namespace

TEE_Result GenerateRsa(uint32_t bits, const TEE_Attribute* params,
                       uint32_t count, Attrs* out) {
  BIGNUM* e = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    if (params[i].attributeID == TEE_ATTR_RSA_PUBLIC_EXPONENT) {
      // If the exponent is given more than once, the last one counts and the earlier number is
      // released here.
      BN_free(e);
      e = BN_bin2bn(static_cast<const unsigned char*>(params[i].content.ref.buffer),
                    static_cast<int>(params[i].content.ref.length), nullptr);
    }
  }
  if (e == nullptr) {
    e = BN_new();
    if (e != nullptr) BN_set_word(e, 65537);
  }
  if (e == nullptr) return TEE_ERROR_OUT_OF_MEMORY;
  // Zero, one and even values are refused. An even e shares the factor 2 with phi and has no
  // inverse, so the prime search could not succeed; 3 is the smallest value that passes.
  if (BN_is_zero(e) || !BN_is_odd(e) || BN_is_one(e)) {
    BN_free(e);
    return TEE_ERROR_BAD_PARAMETERS;
  }
  if (bits < 512) {
    TEE_Result r = GenerateSmallRsa(bits, e, out);
    BN_free(e);
    return r;
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  TEE_Result res = TEE_ERROR_GENERIC;
  // OpenSSL makes its own copy of e here, which is why e is still freed at the end.
  if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) == 1 &&
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) == 1 &&
      EVP_PKEY_generate(ctx, &pkey) == 1) {
    res = TEE_SUCCESS;
    // A part that cannot be read ends the loop with an error, but the parts before it are already
    // in out. The caller has to check the result before using the attributes.
    for (const auto& part : kRsaParts) {
      // Starts as null so that OpenSSL allocates the number. It is freed in each round, with
      // wiping, as most of the parts are private.
      BIGNUM* bn = nullptr;
      if (EVP_PKEY_get_bn_param(pkey, part.name, &bn) != 1) {
        res = TEE_ERROR_GENERIC;
        break;
      }
      PutRef(out, part.id, BnBytes(bn, 0));
      BN_clear_free(bn);
    }
  }
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
  BN_free(e);
  return res;
}

TEE_Result GenerateEc(uint32_t bits, const TEE_Attribute* params,
                      uint32_t count, Attrs* out) {
  uint32_t curve = 0;
  bool have_curve = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (params[i].attributeID == TEE_ATTR_ECC_CURVE) {
      curve = params[i].content.value.a;
      have_curve = true;
    }
  }
  const char* group = nullptr;
  uint32_t curve_bits = 0, coord = 0;
  // The curve is required and must agree with the size: curve 3 with 384 bits is refused, not
  // adjusted.
  if (!have_curve || !CurveInfo(curve, &group, &curve_bits, &coord) ||
      curve_bits != bits) {
    return TEE_ERROR_BAD_PARAMETERS;
  }
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", group);
  if (pkey == nullptr) return TEE_ERROR_GENERIC;
  TEE_Result res = TEE_ERROR_GENERIC;
  BIGNUM* d = nullptr;
  // Sized for the largest curve, P-521: the format byte and two coordinates of 66 bytes.
  uint8_t point[1 + 2 * 66];
  size_t point_len = 0;
  // The split into X and Y below relies on the uncompressed form, so both the length and the
  // leading 04 are checked. On P-256 that means 65 bytes, X at 1 to 32 and Y at 33 to 64.
  if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1 &&
      EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point,
                                      sizeof(point), &point_len) == 1 &&
      point_len == 1 + 2 * coord && point[0] == 0x04) {
    // Padded to the coordinate width, so a private value with leading zero bytes keeps its fixed
    // length.
    PutRef(out, TEE_ATTR_ECC_PRIVATE_VALUE, BnBytes(d, static_cast<int>(coord)));
    PutRef(out, TEE_ATTR_ECC_PUBLIC_VALUE_X,
           std::vector<uint8_t>(point + 1, point + 1 + coord));
    PutRef(out, TEE_ATTR_ECC_PUBLIC_VALUE_Y,
           std::vector<uint8_t>(point + 1 + coord, point + 1 + 2 * coord));
    // The curve is stored with the key, because BuildEcKey finds the group through this attribute.
    Attr c;
    c.id = TEE_ATTR_ECC_CURVE;
    c.a = curve;
    out->push_back(c);
    res = TEE_SUCCESS;
  }
  BN_clear_free(d);
  EVP_PKEY_free(pkey);
  return res;
}

// Returns a new key that the caller frees, or null if a needed attribute is missing or OpenSSL
// refuses the values. With want_private false, private attributes are left unread even if present.
EVP_PKEY* BuildRsaKey(const Attrs& attrs, bool want_private) {
  if (want_private && FindAttr(attrs, TEE_ATTR_RSA_PRIVATE_EXPONENT) == nullptr)
    return nullptr;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  // The builder refers to these numbers until the parameter array is made, so they are kept here
  // and freed at the end. Unused places stay null.
  BIGNUM* bns[8] = {};
  EVP_PKEY* pkey = nullptr;
  bool ok = bld != nullptr;
  size_t used = want_private ? 8 : 2;
  for (size_t i = 0; ok && i < used; ++i) {
    bns[i] = AttrBn(attrs, kRsaParts[i].id);
    if (bns[i] == nullptr) {
      // The modulus and the exponents are required. A missing CRT value is skipped, and OpenSSL
      // can work from n, e and d.
      if (i < 3) ok = false;
      continue;
    }
    ok = OSSL_PARAM_BLD_push_BN(bld, kRsaParts[i].name, bns[i]) == 1;
  }
  OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
    // pkey stays null if the import fails, and that null is what the caller sees.
    EVP_PKEY_fromdata(ctx, &pkey, want_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                      params);
  }
  EVP_PKEY_CTX_free(ctx);
  FreeParamsWiped(params);
  OSSL_PARAM_BLD_free(bld);
  for (BIGNUM* bn : bns) BN_clear_free(bn);
  return pkey;
}

// Builds a key the caller must free, or returns null. The public point has two sources: for a
// private key it is computed as d times the generator, for a public key it is put together from
// the stored X and Y.
EVP_PKEY* BuildEcKey(const Attrs& attrs, bool want_private) {
  const Attr* c = FindAttr(attrs, TEE_ATTR_ECC_CURVE);
  const char* group_name = nullptr;
  uint32_t bits = 0, coord = 0;
  if (c == nullptr || !CurveInfo(c->a, &group_name, &bits, &coord)) return nullptr;
  BIGNUM* d = AttrBn(attrs, TEE_ATTR_ECC_PRIVATE_VALUE);
  // Returning here leaks nothing, since d is null and the group is not yet created.
  if (want_private && d == nullptr) return nullptr;
  const Attr* x = FindAttr(attrs, TEE_ATTR_ECC_PUBLIC_VALUE_X);
  const Attr* y = FindAttr(attrs, TEE_ATTR_ECC_PUBLIC_VALUE_Y);
  // 04 marks an uncompressed point. point_len is the part in use: 65 bytes on P-256, the whole
  // array on P-521.
  uint8_t point[1 + 2 * 66] = {0x04};
  size_t point_len = 1 + 2 * coord;
  EC_GROUP* group = EC_GROUP_new_by_curve_name(OBJ_sn2nid(group_name));
  bool ok = group != nullptr;
  if (ok && d != nullptr && want_private) {
    // The point of a key pair always comes from its private value: a stored
    // point may be missing or not match (callers fill X and Y with
    // placeholders when only the private value matters).
    EC_POINT* pub = EC_POINT_new(group);
    ok = pub != nullptr && EC_POINT_mul(group, pub, d, nullptr, nullptr, nullptr) == 1 &&
         EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, point,
                            sizeof(point), nullptr) == point_len;
    EC_POINT_free(pub);
  } else if (ok && x != nullptr && y != nullptr && !x->ref.empty() && !y->ref.empty()) {
    memcpy(point + 1 + coord - x->ref.size(), x->ref.data(), x->ref.size());
    memcpy(point + 1 + 2 * coord - y->ref.size(), y->ref.data(), y->ref.size());
  } else {
    ok = false;
  }
  EVP_PKEY* pkey = nullptr;
  OSSL_PARAM_BLD* bld = ok ? OSSL_PARAM_BLD_new() : nullptr;
  // The steps are chained, so the first failure skips the rest and ok also covers a null builder.
  // A private value is added just when one was asked for.
  ok = bld != nullptr &&
       OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group_name, 0) == 1 &&
       OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, point_len) == 1 &&
       (!want_private || OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d) == 1);
  OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
  // Without parameters there is no context either, so the single test below covers both.
  EVP_PKEY_CTX* ctx = params ? EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr) : nullptr;
  if (ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
    EVP_PKEY_fromdata(ctx, &pkey, want_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                      params);
  }
  EVP_PKEY_CTX_free(ctx);
  FreeParamsWiped(params);
  OSSL_PARAM_BLD_free(bld);
  EC_GROUP_free(group);
  // Freed this late because the builder refers to d until the parameter array is made. The copy in
  // that array is wiped separately, by FreeParamsWiped.
  BN_clear_free(d);
  return pkey;
}

}  // namespace tee_host
