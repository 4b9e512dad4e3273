// DER codecs between the client's key blobs and the key records.
//
// Formats:
//   PKCS#8 PrivateKeyInfo  SEQUENCE { INTEGER version, SEQUENCE algorithm,
//                                     OCTET STRING privateKey }
//   PKCS#1 RSAPrivateKey   SEQUENCE { INTEGER version, n, e, d, p, q, dp, dq,
//                                     qinv }
//   PKCS#1 RSAPublicKey    SEQUENCE { INTEGER n, INTEGER e }
//   SEC1 ECPrivateKey      SEQUENCE { INTEGER 1, OCTET STRING d,
//                                     [0] { curve OID } OPTIONAL,
//                                     [1] { BIT STRING 00 04 x y } OPTIONAL }
//   SubjectPublicKeyInfo   SEQUENCE { SEQUENCE algorithm, BIT STRING key }
//   ECDSA-Sig-Value        SEQUENCE { INTEGER r, INTEGER s }
// Supported curves: P-224, P-256, P-384, P-521 (P-192 has no OID here).
// Only uncompressed EC points are understood.
//
// Decoders take the input and its length, zero the record and fill it; on
// failure the record may be partly filled. Encoders take the output capacity
// in *len and return the encoded length there. Every function returns a TEE
// result; null pointers give TEE_ERROR_BAD_PARAMETERS.
#ifndef KEYMASTER_TA_VX_KEY_CODEC_H_
#define KEYMASTER_TA_VX_KEY_CODEC_H_

#include <stdint.h>

#include "keymaster_ta/vx_key_records.h"
#include "keymaster_ta/vx_tee.h"

// PKCS#8 RSA private key -> record.
TEE_Result vx_rsa_pkcs8_decode(const uint8_t* data, uint32_t len,
                               vx_rsa_key_t* rsa_key);
// Checks the PKCS#8 wrapper of an RSA key; *offset receives the position of
// the embedded RSAPrivateKey.
TEE_Result vx_rsa_pkcs8_head_decode(const uint8_t* data, uint32_t len,
                                    uint32_t* offset);
// PKCS#1 RSAPrivateKey -> record.
TEE_Result vx_rsa_prikey_decode(const uint8_t* data, uint32_t len,
                                vx_rsa_key_t* rsa_key);
// PKCS#1 RSAPublicKey -> record (n and e only).
TEE_Result vx_rsa_pubkey_decode(const uint8_t* data, uint32_t len,
                                vx_rsa_key_t* rsa_key);

// Record -> PKCS#1 RSAPrivateKey (version 0).
TEE_Result vx_rsa_prikey_encode(uint8_t* out, uint32_t* len,
                                const vx_rsa_key_t* rsa_key);
// Record -> PKCS#1 RSAPublicKey.
TEE_Result vx_rsa_pubkey_encode(uint8_t* out, uint32_t* len,
                                const vx_rsa_key_t* rsa_key);
// Record -> X.509 SubjectPublicKeyInfo with rsaEncryption.
TEE_Result vx_rsa_x509_encode(uint8_t* out, uint32_t* len,
                              const vx_rsa_key_t* rsa_key);

// PKCS#8 EC private key -> record (curve from the algorithm parameters).
TEE_Result vx_ec_pkcs8_decode(const uint8_t* data, uint32_t len,
                              vx_ec_key_t* ec_key);
// SEC1 ECPrivateKey -> record.
TEE_Result vx_ec_prikey_decode(const uint8_t* data, uint32_t len,
                               vx_ec_key_t* ec_key);
// The ECPrivateKey body shared by both: inside PKCS#8 the curve is already
// known and [0] must be absent. Does not zero the record.
TEE_Result vx_ec_prikey_sub_decode(const uint8_t* data, uint32_t len,
                                   vx_ec_key_t* ec_key, bool inside_pkcs8);
// SubjectPublicKeyInfo with id-ecPublicKey -> record (d_len 0).
TEE_Result vx_ec_pubkey_decode(const uint8_t* data, uint32_t len,
                               vx_ec_key_t* ec_key);

// Record -> SEC1 ECPrivateKey; [0] and [1] only when x and y are present.
TEE_Result vx_ec_prikey_encode(uint8_t* out, uint32_t* len,
                               const vx_ec_key_t* ec_key);
// Record -> SubjectPublicKeyInfo with id-ecPublicKey.
TEE_Result vx_ec_pubkey_encode(uint8_t* out, uint32_t* len,
                               const vx_ec_key_t* ec_key);

// Raw r||s (raw_len bytes, halves of equal size) -> DER ECDSA-Sig-Value.
// An all-zero half is not a signature and gives TEE_ERROR_BAD_PARAMETERS.
TEE_Result vx_ec_sign_encode(const uint8_t* raw, uint32_t raw_len, uint8_t* out,
                             uint32_t* out_len);
// DER ECDSA-Sig-Value -> raw r||s, each half left-padded to the coordinate
// size of the curve named by the ECDSA algorithm identifier (bits 16..19).
// *raw_len is the capacity in and 2 x coordinate size out. A length mismatch
// of the outer SEQUENCE gives 0xFFFFFFFF; an r or s longer than the
// coordinate size gives TEE_ERROR_BAD_FORMAT.
TEE_Result vx_ec_sign_decode(uint32_t algorithm, const uint8_t* sig,
                             uint32_t sig_len, uint8_t* raw, uint32_t* raw_len);

#endif  // KEYMASTER_TA_VX_KEY_CODEC_H_
