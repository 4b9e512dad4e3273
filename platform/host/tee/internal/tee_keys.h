// Private to the host TEE internal API: key pairs generated into object
// attributes, and OpenSSL keys built from an object's attributes.
#ifndef PLATFORM_HOST_TEE_INTERNAL_TEE_KEYS_H_
#define PLATFORM_HOST_TEE_INTERNAL_TEE_KEYS_H_

#include <openssl/evp.h>

#include <cstdint>

#include "tee_internal_api.h"
#include "tee_objects.h"

namespace tee_host {

// A fresh RSA key pair of `bits` bits (TEE_ATTR_RSA_PUBLIC_EXPONENT in
// `params`, else 65537) appended to `out` as n, e, d and the CRT values;
// TEE_ERROR_BAD_PARAMETERS for an exponent that cannot be one.
TEE_Result GenerateRsa(uint32_t bits, const TEE_Attribute* params,
                       uint32_t count, Attrs* out);
// A fresh EC key pair on the curve TEE_ATTR_ECC_CURVE of `params`, which
// must have `bits` bits, appended to `out` as the private value, X, Y and
// the curve.
TEE_Result GenerateEc(uint32_t bits, const TEE_Attribute* params,
                      uint32_t count, Attrs* out);

// Builds an OpenSSL key from the attributes of an RSA or EC object;
// want_private asks for the private half (NULL when it is absent).
EVP_PKEY* BuildRsaKey(const Attrs& attrs, bool want_private);
EVP_PKEY* BuildEcKey(const Attrs& attrs, bool want_private);

}  // namespace tee_host

#endif  // PLATFORM_HOST_TEE_INTERNAL_TEE_KEYS_H_
