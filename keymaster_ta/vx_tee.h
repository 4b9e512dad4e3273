// The TA's one way into the TEE Internal Core API, for both trusted OSes it
// is built for: the host TEE (CMake build) and OP-TEE (its TA dev kit, which
// defines VX_TEE_OPTEE through sub.mk). No other TA source includes a TEE
// header, so what differs between the two is settled here:
//
// - OP-TEE's headers have no extern "C" guards; they are included inside one.
// - Lengths: the host API takes uint32_t lengths (edition 1.1), OP-TEE's the
//   size_t lengths of edition 1.3. The TA passes its lengths through
//   vx_tee_len_t, the type the TEE's calls take.
// - Extensions the host TEE offers and OP-TEE lacks are announced by
//   VX_TEE_HAS_*; the TA provides the same results another way without them.
// - VX_TEE_RSA_CRT: whether RSA key pairs get their CRT values, measured per
//   TEE (the result is the same either way).
// - Trace: VX_TRACE_IN(level, func, ...) with VX_TRACE_LEVEL_ERROR/INFO.
#ifndef KEYMASTER_TA_VX_TEE_H_
#define KEYMASTER_TA_VX_TEE_H_

#include <stddef.h>
#include <stdint.h>

#ifdef VX_TEE_OPTEE

extern "C" {
#include <tee_internal_api.h>
#include <pta_system.h>
#include <tee_internal_api_extensions.h>
#include <trace.h>
}

typedef size_t vx_tee_len_t;

// Raw RSA (private-key encrypt, public-key decrypt) and RNG entropy input
// are not Internal Core API calls on OP-TEE: the TA pads and runs
// TEE_ALG_RSA_NOPAD itself, and hands entropy to the system pseudo-TA.
#define VX_TEE_HAS_RAW_RSA 0
#define VX_TEE_HAS_ADD_ENTROPY 0
// ECDSA identifiers name the digest only (TEE_ALG_ECDSA_SHA*), not the
// curve; the TA maps its curve-and-digest identifiers onto them.
#define VX_TEE_HAS_CURVE_DIGEST_ECDSA 0
// OP-TEE 4.9 (libtomcrypt over the mbedtls MPI) signs more slowly with the
// CRT values than with the private exponent alone: RSA-2048 PKCS#1 v1.5 in
// the QEMU guest 1.87 s against 0.82 s a signature, measured in one run. So
// key pairs go to it as n, e and d.
#define VX_TEE_RSA_CRT 0

#define VX_TRACE_LEVEL_ERROR TRACE_ERROR
#define VX_TRACE_LEVEL_INFO TRACE_INFO
#define VX_TRACE_IN(level, func, ...) \
  trace_printf((func), __LINE__, (level), true, __VA_ARGS__)

// The derived-key length attribute of PBKDF2 under the name OP-TEE gives it.
#define VX_ATTR_PBKDF2_DK_LENGTH TEE_ATTR_PBKDF2_DKM_LENGTH
// The salt and info attributes of the HKDF extension (TEE_ALG_HKDF_*_DERIVE_
// KEY): OP-TEE's TEE_ATTR_HKDF_SALT and _INFO are those of the GP 1.3 HKDF,
// other values.
#define VX_ATTR_HKDF_SALT __OPTEE_TEE_ATTR_HKDF_SALT
#define VX_ATTR_HKDF_INFO __OPTEE_ATTR_HKDF_INFO

#else  // the host TEE

#include "tee_internal_api.h"
#include "tee_internal_api_extensions.h"
#include "tee_trace.h"

typedef uint32_t vx_tee_len_t;

#define VX_TEE_HAS_RAW_RSA 1
#define VX_TEE_HAS_ADD_ENTROPY 1
#define VX_TEE_HAS_CURVE_DIGEST_ECDSA 1
// OpenSSL's private operation on the primes: about 6 times fewer
// instructions than with d (RSA-2048).
#define VX_TEE_RSA_CRT 1

#define VX_TRACE_LEVEL_ERROR TEE_TRACE_ERROR
#define VX_TRACE_LEVEL_INFO TEE_TRACE_INFO
#define VX_TRACE_IN(level, func, ...) \
  tee_trace_printf((level), (func), __LINE__, __VA_ARGS__)

#define VX_ATTR_PBKDF2_DK_LENGTH TEE_ATTR_PBKDF2_DK_LENGTH
#define VX_ATTR_HKDF_SALT TEE_ATTR_HKDF_SALT
#define VX_ATTR_HKDF_INFO TEE_ATTR_HKDF_INFO

#endif

// Passes a uint32_t length (the TA's records and commands hold 32-bit
// lengths) to a TEE call that reads and writes a vx_tee_len_t:
//   res = TEE_CipherUpdate(op, in, in_len, out, VxTeeLen(out_len).ptr());
// The value goes back at the end of the full expression, so right after the
// call. A null pointer stays null.
class VxTeeLen {
 public:
  explicit VxTeeLen(uint32_t* len) : len_(len), value_(len ? *len : 0) {}
  ~VxTeeLen() {
    if (len_ != nullptr) *len_ = static_cast<uint32_t>(value_);
  }
  VxTeeLen(const VxTeeLen&) = delete;
  VxTeeLen& operator=(const VxTeeLen&) = delete;
  vx_tee_len_t* ptr() { return len_ != nullptr ? &value_ : nullptr; }

 private:
  uint32_t* len_;
  vx_tee_len_t value_;
};

#endif  // KEYMASTER_TA_VX_TEE_H_
