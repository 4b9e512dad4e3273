// Fixed-layout RSA and EC key records.
//
// Both records cross the TA boundary (the client receives them from command
// 130, passes them back to command 125 and lends a buffer for one to command
// 102), so their layouts are wire formats. Integers are little-endian; key
// components are unsigned big-endian magnitudes in the first <x>_len bytes of
// their field, the rest of each field is zero.
//
// vx_rsa_key_t, 2328 bytes:
//   offset  size  field
//        0     2  n_len      bytes used in n
//        2     2  d_len
//        4     2  e_len
//        6     2  p_len
//        8     2  q_len
//       10     2  dp_len
//       12     2  dq_len
//       14     2  qinv_len
//       16   512  n          modulus
//      528     8  e          public exponent
//      536   512  d          private exponent
//     1048   256  p
//     1304   256  q
//     1560   256  dp         d mod (p-1)
//     1816   256  dq         d mod (q-1)
//     2072   256  qinv       q^-1 mod p
//
// vx_ec_key_t, 220 bytes:
//   offset  size  field
//        0     4  d_len      bytes of the private value; 0 for a public key
//        4     4  x_len
//        8     4  y_len
//       12     4  curve      1 P-192, 2 P-224, 3 P-256, 4 P-384, 5 P-521
//       16     4  key_size   bits: 192, 224, 256, 384 or 521
//       20    66  d
//       86    66  x
//      152    66  y
//      218     2  reserved   zero
//
// The layouts hold on every build because every member has a fixed width and
// sits at its natural alignment; the checks below stop the build otherwise.
#ifndef KEYMASTER_TA_VX_KEY_RECORDS_H_
#define KEYMASTER_TA_VX_KEY_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#define VX_RSA_MAX_N_BYTES 512  // 4096-bit modulus
#define VX_RSA_MAX_E_BYTES 8
#define VX_RSA_MAX_D_BYTES 512
#define VX_RSA_MAX_CRT_BYTES 256  // p, q, dp, dq, qinv
#define VX_EC_MAX_COORD_BYTES 66  // P-521

#define VX_RSA_KEY_RECORD_SIZE 2328
#define VX_EC_KEY_RECORD_SIZE 220

typedef struct vx_rsa_key_t {
  uint16_t n_len;
  uint16_t d_len;
  uint16_t e_len;
  uint16_t p_len;
  uint16_t q_len;
  uint16_t dp_len;
  uint16_t dq_len;
  uint16_t qinv_len;
  uint8_t n[VX_RSA_MAX_N_BYTES];
  uint8_t e[VX_RSA_MAX_E_BYTES];
  uint8_t d[VX_RSA_MAX_D_BYTES];
  uint8_t p[VX_RSA_MAX_CRT_BYTES];
  uint8_t q[VX_RSA_MAX_CRT_BYTES];
  uint8_t dp[VX_RSA_MAX_CRT_BYTES];
  uint8_t dq[VX_RSA_MAX_CRT_BYTES];
  uint8_t qinv[VX_RSA_MAX_CRT_BYTES];
} vx_rsa_key_t;

typedef struct vx_ec_key_t {
  uint32_t d_len;
  uint32_t x_len;
  uint32_t y_len;
  uint32_t curve;     // TEE curve identifier (TEE_ECC_CURVE_NIST_P*)
  uint32_t key_size;  // bits
  uint8_t d[VX_EC_MAX_COORD_BYTES];
  uint8_t x[VX_EC_MAX_COORD_BYTES];
  uint8_t y[VX_EC_MAX_COORD_BYTES];
  uint8_t reserved[2];
} vx_ec_key_t;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "key records are little-endian wire formats");

static_assert(sizeof(vx_rsa_key_t) == VX_RSA_KEY_RECORD_SIZE,
              "rsa record size");
static_assert(offsetof(vx_rsa_key_t, n_len) == 0, "n_len");
static_assert(offsetof(vx_rsa_key_t, d_len) == 2, "d_len");
static_assert(offsetof(vx_rsa_key_t, e_len) == 4, "e_len");
static_assert(offsetof(vx_rsa_key_t, p_len) == 6, "p_len");
static_assert(offsetof(vx_rsa_key_t, q_len) == 8, "q_len");
static_assert(offsetof(vx_rsa_key_t, dp_len) == 10, "dp_len");
static_assert(offsetof(vx_rsa_key_t, dq_len) == 12, "dq_len");
static_assert(offsetof(vx_rsa_key_t, qinv_len) == 14, "qinv_len");
static_assert(offsetof(vx_rsa_key_t, n) == 16, "n");
static_assert(offsetof(vx_rsa_key_t, e) == 528, "e");
static_assert(offsetof(vx_rsa_key_t, d) == 536, "d");
static_assert(offsetof(vx_rsa_key_t, p) == 1048, "p");
static_assert(offsetof(vx_rsa_key_t, q) == 1304, "q");
static_assert(offsetof(vx_rsa_key_t, dp) == 1560, "dp");
static_assert(offsetof(vx_rsa_key_t, dq) == 1816, "dq");
static_assert(offsetof(vx_rsa_key_t, qinv) == 2072, "qinv");

static_assert(sizeof(vx_ec_key_t) == VX_EC_KEY_RECORD_SIZE, "ec record size");
static_assert(offsetof(vx_ec_key_t, d_len) == 0, "d_len");
static_assert(offsetof(vx_ec_key_t, x_len) == 4, "x_len");
static_assert(offsetof(vx_ec_key_t, y_len) == 8, "y_len");
static_assert(offsetof(vx_ec_key_t, curve) == 12, "curve");
static_assert(offsetof(vx_ec_key_t, key_size) == 16, "key_size");
static_assert(offsetof(vx_ec_key_t, d) == 20, "d");
static_assert(offsetof(vx_ec_key_t, x) == 86, "x");
static_assert(offsetof(vx_ec_key_t, y) == 152, "y");
static_assert(offsetof(vx_ec_key_t, reserved) == 218, "reserved");

#endif  // KEYMASTER_TA_VX_KEY_RECORDS_H_
