// Interface of the keymaster trusted application, shared with its
// normal-world clients: UUID, session parameter, command ids and, per
// command, what each of the four parameter slots carries. A client author
// needs nothing beyond this header and the key-record layouts of
// vx_key_records.h.
//
// Notation: pN is parameter slot N. Kinds:
//   mem-in / mem-out / mem-inout  a memory reference (TEE_PARAM_TYPE_MEMREF_*)
//                                 pN.buf/pN.size; "size in" is the capacity
//                                 the client offers, "size out" what the TA
//                                 wrote or needs
//   val-in / val-out / val-inout  a value pair (TEE_PARAM_TYPE_VALUE_*) pN.a/pN.b
//   opt                           may also be TEE_PARAM_TYPE_NONE (read as an
//                                 empty reference or a zero value)
//   none                          not looked at; pass TEE_PARAM_TYPE_NONE
// In and out say which way the data goes. The dispatcher checks only
// reference against value; a reference the TA writes must still be passed as
// OUTPUT or INOUT, or the client does not see what was written.
// A slot whose kind is a memory reference but is passed as a value (or the
// reverse) is refused with TEE_ERROR_BAD_PARAMETERS before the handler runs
// (-21 for 113 and 114). Every other command id is refused with
// TEE_ERROR_BAD_PARAMETERS ("Unknown cmd!").
//
// Vocabularies (Android keymaster values): algorithm 1 RSA, 3 EC, 32 AES,
// 128 HMAC; purpose 0 encrypt, 1 decrypt, 2 sign, 3 verify; block mode 1 ECB,
// 2 CBC, 3 CTR, 32 GCM; padding 1 none, 2 RSA-OAEP, 3 RSA-PSS, 4 RSA PKCS#1
// v1.5 encryption, 5 RSA PKCS#1 v1.5 signature, 64 PKCS#7; digest 0 none,
// 1 MD5, 2 SHA-1, 3 SHA-224, 4 SHA-256, 5 SHA-384, 6 SHA-512; EC curve 0 P-224,
// 1 P-256, 2 P-384, 3 P-521.
//
// Session open: param types exactly (VALUE_INPUT, NONE, NONE, NONE); the low
// byte of p0.a selects the secure storage for the whole instance (1 RPMB,
// anything else REE-backed). One instance serves every session, and the
// single begin/update/finish context is shared by all of them: a begin from
// one session discards an operation another session had started. The
// caller's rule: the commands of one multi-command operation (128/129/125/127,
// 135/136/132, the AES and HMAC begin/update/finish) run without another
// operation's commands between them, so two processes (or threads) of a
// device must take turns for whole operations, never interleave them: the
// other's begin ends the operation under way, whose next commands then fail
// (the AES ones with -21) or run on the other's state. RSA and ECDSA key
// objects are kept for the next operations with the same key (found again
// by their full key bytes), which changes no result.
//
// Commands (result: a TEE_Result unless noted):
//  101 GENERATE_KEY
//      p0 mem-out   new key: RSA PKCS#1 RSAPrivateKey or SEC1 ECPrivateKey
//                   DER, or raw AES/HMAC bytes; size in: key size in bits
//                   (RSA, EC) or key length in bytes (AES, HMAC); size out:
//                   length written
//      p1 mem-in opt a given key: when its size is non-zero, p0.size bytes of
//                   it (at most p1.size) are returned unchanged in p0
//      p2 val-in    a: algorithm (low byte); b: RSA public exponent or EC curve
//      p3 none
//      Unknown algorithm: TEE_ERROR_CORRUPT_OBJECT.
//  102 IMPORT_KEY
//      p0 mem-in    PKCS#8 private key (RSA, EC) or raw key bytes
//      p1 val-in    b: algorithm (1 RSA, 3 EC, other: raw copy)
//      p2 mem-inout opt key-record workspace (RSA 2328 bytes, EC 220 bytes;
//                   smaller: TEE_ERROR_SHORT_BUFFER)
//      p3 mem-out   re-encoded private key (PKCS#1 / SEC1 DER), or p3.size
//                   bytes of the raw key; size out: length written
//  103 EXPORT_KEY
//      p0 val-in    a: algorithm (1 RSA, 3 EC; other: TEE_ERROR_CORRUPT_OBJECT)
//      p1 mem-in    private key blob (PKCS#8, or PKCS#1 / SEC1)
//      p2 mem-out   SubjectPublicKeyInfo DER; size out: length written
//      p3 none
//  104 PARSE_KEY_BLOB
//      p0 mem-in opt  blob
//      p1 mem-out opt transformed blob of p0.size bytes (a smaller p1:
//                   TEE_ERROR_SHORT_BUFFER, p1.size = bytes needed)
//  105 ADD_ENTROPY
//      p0 mem-in opt entropy bytes; always TEE_SUCCESS
//  110 NEW_HANDLE
//      p2 val-out   a: next handle number (0, 1, 2, ... per instance); b: 0
//  112 AES_BEGIN
//      p0 val-in    a: purpose (0 encrypt, 1 decrypt); b: block mode
//      p1 mem-in    AES key (16, 24 or 32 bytes)
//      p2 mem-in opt IV (16 bytes for CBC and CTR; ignored for ECB) or GCM nonce
//      p3 val-in    a: GCM tag length in bytes; b: padding (64 PKCS#7, 1 none)
//  113 AES_UPDATE (result: keymaster code 0, -21, -30, -38 or -1000)
//      p0 val-in    a: block mode; b: GCM only, non-zero: p1 is additional
//                   authenticated data
//      p1 mem-in opt  input data
//      p2 mem-out opt output; size in: capacity; size out: bytes produced
//  114 AES_FINISH (result: keymaster code as for 113; -30 a wrong GCM tag)
//      p0 val-in    a: block mode
//      p1 none
//      p2 mem-out opt last output; size in/out as for 113
//      p3 mem-inout opt GCM tag: written when encrypting (size out: its
//                   length), read with its size when decrypting
//  122 HMAC_BEGIN
//      p0 mem-in    HMAC key
//      p1 val-in    a: digest (2..6)
//  123 HMAC_UPDATE
//      p0 mem-in opt data
//  124 HMAC_FINISH
//      p2 mem-out   MAC
//      p3 val-inout a: capacity in, MAC length out
//  125 RSA_BEGIN
//      p0 val-in    a: purpose; b: padding
//      p1 val-in    a: digest (0..6)
//      p2 mem-in    RSA key record (2328 bytes, from 130; smaller:
//                   TEE_ERROR_SHORT_BUFFER)
//      p3 val-out   a = 0, b = 0
//      For sign/verify with a digest, 128 and 129 come first.
//  127 RSA_FINISH
//      p0 val-in    a: purpose; b: padding
//      p1 val-in    a: digest
//      p2 mem-in opt input data (used when no digest is used)
//      p3 mem-inout opt output, or the signature to verify; size in:
//                   capacity (or signature length); size out: bytes written,
//                   for verify the signature length or 0 when it does not
//                   verify (still TEE_SUCCESS). Unpadded output shorter than
//                   the capacity is right-aligned with leading zeros.
//  128 HASH_BEGIN (RSA digest)
//      p0 val-in    a: purpose; b: padding
//      p1 val-in    a: digest
//  129 HASH_UPDATE
//      p0 mem-in opt data
//  130 KEYMATERIAL_TO_RECORD
//      p0 mem-in    PKCS#8 private key
//      p1 val-in    b: algorithm (1 RSA, 3 EC; other: success, no output)
//      p2 mem-out   key record (RSA 2328 bytes, EC 220 bytes; smaller:
//                   TEE_ERROR_SHORT_BUFFER)
//  132 ECDSA_COMPUTE
//      p0 mem-in    EC key: SEC1 private key to sign, SubjectPublicKeyInfo
//                   to verify
//      p1 val-inout a: digest (0 or 2..6) in, DER signature length out;
//                   b: purpose (2 sign, 3 verify)
//      p2 mem-in opt message (used when the digest is 0; else 135/136 first)
//      p3 mem-inout opt DER signature: written when signing, read when
//                   verifying
//  135 ECHASH_BEGIN
//      p1 val-in    a: digest (2..6)
//  136 ECHASH_UPDATE
//      p0 mem-in opt data
//  137 COMPUTE_HMAC (HMAC-SHA-256 under the build's key-blob wrapping key)
//      p0 mem-in opt first data part
//      p1 mem-in opt second data part
//      p2 mem-out   MAC (32 bytes; size in: capacity)
//      p3 val-out   a: MAC length (32)
//  138 X509_SIGN (signature with the attestation key over SHA-256 of p0)
//      p0 mem-in opt data to sign
//      p1 mem-out   signature (RSA PKCS#1 v1.5, or ECDSA DER); size out
//      p2 val-in    a: algorithm (1 RSA, 3 EC; other: TEE_ERROR_CORRUPT_OBJECT)
//  139 ATTESTATION_KEY
//      p0 val-inout a: algorithm (1 RSA, 3 EC) in; b: certificate-chain
//                   length out
//      p1 mem-out   attestation private key (PKCS#1 / SEC1 DER); size out
//  140 GET_CERT_CHAIN (always TEE_SUCCESS)
//      p0 val-in    a: algorithm; b: source (2 built-in chain, 3 provisioned)
//      p1 mem-out opt source 2: certificate C2; source 3: certificate 0
//      p2 mem-out opt source 3: certificate 1
//      p3 mem-out opt source 2: certificate C1; source 3: certificate 2
//      Each size out: the certificate's length (a smaller reference:
//      TEE_ERROR_SHORT_BUFFER with the sizes needed).
//  141 STORE_OBJECT (atomic: an existing object is replaced whole)
//      p0 mem-in    object identifier (at most 64 bytes), e.g.
//                   "PrivateKey.RSA", "CertificateChain.EC.0",
//                   "CertificateChain.EC.length"
//      p1 mem-in opt object data
//  142 READ_OBJECT
//      p0 mem-in    object identifier
//      p1 mem-out   p1.size bytes read from the start of the object; p1.size
//                   is not updated. A missing object: TEE_ERROR_ITEM_NOT_FOUND.
#ifndef KEYMASTER_TA_INCLUDE_KEYMASTER_TA_H_
#define KEYMASTER_TA_INCLUDE_KEYMASTER_TA_H_

#define KEYMASTER_TA_UUID_STRING "258be795-f9ca-40e6-a869-9ce6886c5d5d"
#define KEYMASTER_TA_UUID                            \
  {                                                  \
    0x258be795, 0xf9ca, 0x40e6, {                    \
      0xa8, 0x69, 0x9c, 0xe6, 0x88, 0x6c, 0x5d, 0x5d \
    }                                                \
  }

enum keymaster_ta_cmd {
  KM_TA_CMD_GENERATE_KEY = 101,
  KM_TA_CMD_IMPORT_KEY = 102,
  KM_TA_CMD_EXPORT_KEY = 103,
  KM_TA_CMD_PARSE_KEY_BLOB = 104,
  KM_TA_CMD_ADD_ENTROPY = 105,
  KM_TA_CMD_NEW_HANDLE = 110,
  KM_TA_CMD_AES_BEGIN = 112,
  KM_TA_CMD_AES_UPDATE = 113,
  KM_TA_CMD_AES_FINISH = 114,
  KM_TA_CMD_HMAC_BEGIN = 122,
  KM_TA_CMD_HMAC_UPDATE = 123,
  KM_TA_CMD_HMAC_FINISH = 124,
  KM_TA_CMD_RSA_BEGIN = 125,
  KM_TA_CMD_RSA_FINISH = 127,
  KM_TA_CMD_HASH_BEGIN = 128,
  KM_TA_CMD_HASH_UPDATE = 129,
  KM_TA_CMD_KEYMATERIAL_TO_RECORD = 130,
  KM_TA_CMD_ECDSA_COMPUTE = 132,
  KM_TA_CMD_ECHASH_BEGIN = 135,
  KM_TA_CMD_ECHASH_UPDATE = 136,
  KM_TA_CMD_COMPUTE_HMAC = 137,
  KM_TA_CMD_X509_SIGN = 138,
  KM_TA_CMD_ATTESTATION_KEY = 139,
  KM_TA_CMD_GET_CERT_CHAIN = 140,
  KM_TA_CMD_STORE_OBJECT = 141,
  KM_TA_CMD_READ_OBJECT = 142,
};

#endif  // KEYMASTER_TA_INCLUDE_KEYMASTER_TA_H_
