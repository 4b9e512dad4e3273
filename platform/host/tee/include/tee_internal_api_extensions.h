// Extensions of the host trusted OS to the TEE Internal Core API: raw RSA
// private-key encryption and public-key decryption, entropy addition, ECDSA
// identifiers that name the digest as well as the curve, the MD5 variants of
// OAEP and PSS, and the PBKDF2 and HKDF derivations. Included by
// tee_internal_api.h.
#ifndef PLATFORM_HOST_TEE_TEE_INTERNAL_API_EXTENSIONS_H_
#define PLATFORM_HOST_TEE_TEE_INTERNAL_API_EXTENSIONS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// RSA with the private key in the encrypting direction (m^d mod n, after
// block type 1 padding for TEE_ALG_RSAES_PKCS1_V1_5, or none for
// TEE_ALG_RSA_NOPAD), and its inverse with the public key. The operation is
// allocated with one of those two algorithms in TEE_MODE_SIGN (private
// encrypt) or TEE_MODE_VERIFY (public decrypt); TEE_MODE_DECRYPT and
// TEE_MODE_ENCRYPT are accepted as well. Arguments as TEE_AsymmetricEncrypt.
// Without padding the input must be shorter than the modulus (as a number)
// and the result is written in its minimal big-endian form.
TEE_Result TEE_AsymmetricPrivateEncrypt(TEE_OperationHandle operation,
                                        const TEE_Attribute* params,
                                        uint32_t paramCount,
                                        const void* srcData, uint32_t srcLen,
                                        void* destData, uint32_t* destLen);
TEE_Result TEE_AsymmetricPublicDecrypt(TEE_OperationHandle operation,
                                       const TEE_Attribute* params,
                                       uint32_t paramCount,
                                       const void* srcData, uint32_t srcLen,
                                       void* destData, uint32_t* destLen);

// Mixes caller-supplied bytes into the random generator's state. Any length
// (including 0) is accepted.
TEE_Result TEE_RandomAddEntropy(const void* buffer, uint32_t length);

// ECDSA naming curve and digest: 0x70000041 + 0x10000 * curve + 0x1000 *
// digest, curve 1..5 as TEE_ECC_CURVE_NIST_P192..P521, digest 0 (none: any
// input length) or 2..6 (SHA-1 .. SHA-512: the input must be a digest of that
// length). The plain TEE_ALG_ECDSA_P* ids (curve in bits 12..15) remain
// valid and take any input length.
#define TEE_ECDSA_DIGEST_NONE 0u
#define TEE_ECDSA_DIGEST_SHA1 2u
#define TEE_ECDSA_DIGEST_SHA224 3u
#define TEE_ECDSA_DIGEST_SHA256 4u
#define TEE_ECDSA_DIGEST_SHA384 5u
#define TEE_ECDSA_DIGEST_SHA512 6u
#define TEE_ALG_ECDSA_CURVE_DIGEST(curve, digest)                   \
  (0x70000041u + 0x10000u * (uint32_t)(curve) + \
   0x1000u * (uint32_t)(digest))
#define TEE_ALG_ECDSA_P192_SHA1 TEE_ALG_ECDSA_CURVE_DIGEST(1, 2)
#define TEE_ALG_ECDSA_P224_SHA224 TEE_ALG_ECDSA_CURVE_DIGEST(2, 3)
#define TEE_ALG_ECDSA_P256_SHA256 TEE_ALG_ECDSA_CURVE_DIGEST(3, 4)
#define TEE_ALG_ECDSA_P384_SHA384 TEE_ALG_ECDSA_CURVE_DIGEST(4, 5)
#define TEE_ALG_ECDSA_P521_SHA512 TEE_ALG_ECDSA_CURVE_DIGEST(5, 6)

// MD5 variants of OAEP and PSS.
#define TEE_ALG_RSAES_PKCS1_OAEP_MGF1_MD5 0x60110230u
#define TEE_ALG_RSASSA_PKCS1_PSS_MGF1_MD5 0x70111930u

// PBKDF2 with HMAC and HKDF, in TEE_MODE_DERIVE; digest in bits 12..15 as for
// the HMAC algorithms (1 MD5 .. 6 SHA-512).
#define TEE_TYPE_HKDF_IKM 0xA10000C0u
#define TEE_TYPE_PBKDF2_PASSWORD 0xA10000C2u

#define TEE_ALG_HKDF_MD5_DERIVE_KEY 0x800010C0u
#define TEE_ALG_HKDF_SHA1_DERIVE_KEY 0x800020C0u
#define TEE_ALG_HKDF_SHA224_DERIVE_KEY 0x800030C0u
#define TEE_ALG_HKDF_SHA256_DERIVE_KEY 0x800040C0u
#define TEE_ALG_HKDF_SHA384_DERIVE_KEY 0x800050C0u
#define TEE_ALG_HKDF_SHA512_DERIVE_KEY 0x800060C0u
#define TEE_ALG_PBKDF2_HMAC_MD5_DERIVE_KEY 0x800010C2u
#define TEE_ALG_PBKDF2_HMAC_SHA1_DERIVE_KEY 0x800020C2u
#define TEE_ALG_PBKDF2_HMAC_SHA224_DERIVE_KEY 0x800030C2u
#define TEE_ALG_PBKDF2_HMAC_SHA256_DERIVE_KEY 0x800040C2u
#define TEE_ALG_PBKDF2_HMAC_SHA384_DERIVE_KEY 0x800050C2u
#define TEE_ALG_PBKDF2_HMAC_SHA512_DERIVE_KEY 0x800060C2u

// HKDF: the input key is an attribute of the key object; salt, info and the
// output length (value a, bytes) are parameters of TEE_DeriveKey.
#define TEE_ATTR_HKDF_IKM 0xC00001C0u
#define TEE_ATTR_HKDF_SALT 0xD00002C0u
#define TEE_ATTR_HKDF_INFO 0xD00003C0u
#define TEE_ATTR_HKDF_OKM_LENGTH 0xF00004C0u

// PBKDF2: the password is an attribute of the key object; salt, iteration
// count and derived length (values a) are parameters of TEE_DeriveKey.
#define TEE_ATTR_PBKDF2_PASSWORD 0xC00001C2u
#define TEE_ATTR_PBKDF2_SALT 0xD00002C2u
#define TEE_ATTR_PBKDF2_ITERATION_COUNT 0xF00003C2u
#define TEE_ATTR_PBKDF2_DK_LENGTH 0xF00004C2u

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PLATFORM_HOST_TEE_TEE_INTERNAL_API_EXTENSIONS_H_
