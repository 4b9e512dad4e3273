// Interface of the keymaster trusted application, shared with its
// normal-world clients: UUID, session parameter and command ids.
//
// Session open: p0 a value input; the low byte of p0.a selects the secure
// storage for the whole instance (1 RPMB, anything else REE-backed).
//
// Commands (pN.buf/pN.size a memory reference in slot N, pN.a/pN.b a value):
//   101 GENERATE_KEY      p0 out key (size in: bits for RSA/EC, bytes for
//                         AES/HMAC), p1 in optional given key, p2.a algorithm,
//                         p2.b RSA exponent or EC curve
//   102 IMPORT_KEY        p0 in PKCS#8 or raw key, p1.b algorithm, p2 record
//                         workspace, p3 out re-encoded key
//   103 EXPORT_KEY        p0.a algorithm, p1 in private key, p2 out
//                         SubjectPublicKeyInfo
//   104 PARSE_KEY_BLOB    p0 in blob, p1 out transformed blob (p0.size bytes)
//   105 ADD_ENTROPY       p0 in entropy bytes
//   110 NEW_HANDLE        p2 out: a next handle number, b 0
//   112..114 AES begin, update, finish
//   122..124 HMAC begin, update, finish
//   125 RSA begin, 127 RSA finish, 128 RSA digest begin, 129 digest update
//   130 KEYMATERIAL_TO_RECORD  p0 in PKCS#8 key, p1.b algorithm, p2 out record
//   132 ECDSA compute, 135 EC digest begin, 136 EC digest update
//   137 COMPUTE_HMAC      p0, p1 in data parts, p2 out MAC, p3.a MAC length
//   138 X509_SIGN         p0 in data, p1 out signature, p2.a algorithm
//   139 ATTESTATION_KEY   p0.a algorithm (p0.b out chain length), p1 out key
//   140 GET_CERT_CHAIN    p0.a algorithm, p0.b source, p1..p3 out certificates
//   141 STORE_OBJECT      p0 in object id, p1 in data
//   142 READ_OBJECT       p0 in object id, p1 out data (p1.size bytes)
// Every other id is refused with TEE_ERROR_BAD_PARAMETERS, and so is a call
// whose slot holds a value where the command reads a memory reference, or
// the reverse (slots a command may leave empty may also be none).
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
