// Trusted-application side of the host TEE: the GlobalPlatform TEE Internal
// Core API subset our trusted applications use, with the GlobalPlatform names
// and values, plus the trusted OS's extensions (tee_internal_api_extensions.h,
// included at the end) and the trace facility (tee_trace.h).
//
// Sizes are uint32_t throughout, as in the 1.1 edition of the API; handles
// are opaque pointers. Calls that the API defines as panicking on misuse (an
// invalid handle, an operation in the wrong state or mode) end the trusted
// application through TEE_Panic; on the host that ends the instance process
// and its clients see TEE_ERROR_TARGET_DEAD.
//
// Implementation: platform/host/tee/internal/ over OpenSSL 3. Library target
// "host_tee_internal".
#ifndef PLATFORM_HOST_TEE_TEE_INTERNAL_API_H_
#define PLATFORM_HOST_TEE_TEE_INTERNAL_API_H_

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Basic types.

typedef uint32_t TEE_Result;

typedef struct {
  uint32_t timeLow;
  uint16_t timeMid;
  uint16_t timeHiAndVersion;
  uint8_t clockSeqAndNode[8];
} TEE_UUID;

typedef struct {
  uint32_t login;
  TEE_UUID uuid;
} TEE_Identity;

// One of the four parameter slots of an entry call. Which member is valid is
// given by the slot's type in param_types.
typedef union {
  struct {
    void* buffer;
    uint32_t size;  // bytes; on return the bytes written or needed
  } memref;
  struct {
    uint32_t a;
    uint32_t b;
  } value;
} TEE_Param;

typedef struct tee_object* TEE_ObjectHandle;
typedef struct tee_operation* TEE_OperationHandle;
typedef struct tee_session* TEE_TASessionHandle;
typedef struct tee_prop_set* TEE_PropSetHandle;
typedef struct tee_object_enum* TEE_ObjectEnumHandle;

#define TEE_HANDLE_NULL 0

typedef struct {
  uint32_t attributeID;
  union {
    struct {
      void* buffer;
      uint32_t length;
    } ref;
    struct {
      uint32_t a;
      uint32_t b;
    } value;
  } content;
} TEE_Attribute;

typedef struct {
  uint32_t objectType;
  uint32_t objectSize;     // key size in bits (0 when uninitialised)
  uint32_t maxObjectSize;  // largest key size the object can hold
  uint32_t objectUsage;
  uint32_t dataSize;       // persistent objects: bytes in the data stream
  uint32_t dataPosition;
  uint32_t handleFlags;
} TEE_ObjectInfo;

typedef enum {
  TEE_DATA_SEEK_SET = 0,
  TEE_DATA_SEEK_CUR = 1,
  TEE_DATA_SEEK_END = 2,
} TEE_Whence;

typedef enum {
  TEE_MODE_ENCRYPT = 0,
  TEE_MODE_DECRYPT = 1,
  TEE_MODE_SIGN = 2,
  TEE_MODE_VERIFY = 3,
  TEE_MODE_MAC = 4,
  TEE_MODE_DIGEST = 5,
  TEE_MODE_DERIVE = 6,
} TEE_OperationMode;

typedef struct {
  uint32_t algorithm;
  uint32_t operationClass;
  uint32_t mode;
  uint32_t digestLength;
  uint32_t maxKeySize;
  uint32_t keySize;
  uint32_t requiredKeyUsage;
  uint32_t handleState;
} TEE_OperationInfo;

// ---------------------------------------------------------------------------
// Result codes.

#define TEE_SUCCESS 0x00000000u
#define TEE_ERROR_CORRUPT_OBJECT 0xF0100001u
#define TEE_ERROR_CORRUPT_OBJECT_2 0xF0100002u
#define TEE_ERROR_STORAGE_NOT_AVAILABLE 0xF0100003u
#define TEE_ERROR_STORAGE_NOT_AVAILABLE_2 0xF0100004u
#define TEE_ERROR_GENERIC 0xFFFF0000u
#define TEE_ERROR_ACCESS_DENIED 0xFFFF0001u
#define TEE_ERROR_CANCEL 0xFFFF0002u
#define TEE_ERROR_ACCESS_CONFLICT 0xFFFF0003u
#define TEE_ERROR_EXCESS_DATA 0xFFFF0004u
#define TEE_ERROR_BAD_FORMAT 0xFFFF0005u
#define TEE_ERROR_BAD_PARAMETERS 0xFFFF0006u
#define TEE_ERROR_BAD_STATE 0xFFFF0007u
#define TEE_ERROR_ITEM_NOT_FOUND 0xFFFF0008u
#define TEE_ERROR_NOT_IMPLEMENTED 0xFFFF0009u
#define TEE_ERROR_NOT_SUPPORTED 0xFFFF000Au
#define TEE_ERROR_NO_DATA 0xFFFF000Bu
#define TEE_ERROR_OUT_OF_MEMORY 0xFFFF000Cu
#define TEE_ERROR_BUSY 0xFFFF000Du
#define TEE_ERROR_COMMUNICATION 0xFFFF000Eu
#define TEE_ERROR_SECURITY 0xFFFF000Fu
#define TEE_ERROR_SHORT_BUFFER 0xFFFF0010u
#define TEE_ERROR_EXTERNAL_CANCEL 0xFFFF0011u
#define TEE_ERROR_OVERFLOW 0xFFFF300Fu
#define TEE_ERROR_TARGET_DEAD 0xFFFF3024u
#define TEE_ERROR_STORAGE_NO_SPACE 0xFFFF3041u
#define TEE_ERROR_MAC_INVALID 0xFFFF3071u
#define TEE_ERROR_SIGNATURE_INVALID 0xFFFF3072u
#define TEE_ERROR_TIME_NOT_SET 0xFFFF5000u
#define TEE_ERROR_TIME_NEEDS_RESET 0xFFFF5001u

// Origins of a result, as reported to clients.
#define TEE_ORIGIN_API 0x00000001u
#define TEE_ORIGIN_COMMS 0x00000002u
#define TEE_ORIGIN_TEE 0x00000003u
#define TEE_ORIGIN_TRUSTED_APP 0x00000004u

// ---------------------------------------------------------------------------
// Parameter types of entry calls: four 4-bit types packed into param_types,
// slot 0 in the low nibble.

#define TEE_PARAM_TYPE_NONE 0u
#define TEE_PARAM_TYPE_VALUE_INPUT 1u
#define TEE_PARAM_TYPE_VALUE_OUTPUT 2u
#define TEE_PARAM_TYPE_VALUE_INOUT 3u
#define TEE_PARAM_TYPE_MEMREF_INPUT 5u
#define TEE_PARAM_TYPE_MEMREF_OUTPUT 6u
#define TEE_PARAM_TYPE_MEMREF_INOUT 7u

#define TEE_NUM_PARAMS 4

#define TEE_PARAM_TYPES(t0, t1, t2, t3)                                  \
  ((uint32_t)(t0) | ((uint32_t)(t1) << 4) | ((uint32_t)(t2) << 8) | \
   ((uint32_t)(t3) << 12))
#define TEE_PARAM_TYPE_GET(types, index) \
  (((uint32_t)(types) >> ((index) * 4)) & 0xFu)

// Client login methods.
#define TEE_LOGIN_PUBLIC 0x00000000u
#define TEE_LOGIN_USER 0x00000001u
#define TEE_LOGIN_GROUP 0x00000002u
#define TEE_LOGIN_APPLICATION 0x00000004u
#define TEE_LOGIN_TRUSTED_APP 0xF0000000u

// ---------------------------------------------------------------------------
// Storage.

#define TEE_STORAGE_PRIVATE 0x00000001u
#define TEE_STORAGE_PRIVATE_REE 0x80000000u
#define TEE_STORAGE_PRIVATE_RPMB 0x80000100u

#define TEE_OBJECT_ID_MAX_LEN 64u
#define TEE_DATA_MAX_POSITION 0xFFFFFFFFu

#define TEE_DATA_FLAG_ACCESS_READ 0x00000001u
#define TEE_DATA_FLAG_ACCESS_WRITE 0x00000002u
#define TEE_DATA_FLAG_ACCESS_WRITE_META 0x00000004u
#define TEE_DATA_FLAG_SHARE_READ 0x00000010u
#define TEE_DATA_FLAG_SHARE_WRITE 0x00000020u
#define TEE_DATA_FLAG_OVERWRITE 0x00000400u
#define TEE_DATA_FLAG_EXCLUSIVE TEE_DATA_FLAG_OVERWRITE

// Key usage bits of an object.
#define TEE_USAGE_EXTRACTABLE 0x00000001u
#define TEE_USAGE_ENCRYPT 0x00000002u
#define TEE_USAGE_DECRYPT 0x00000004u
#define TEE_USAGE_MAC 0x00000008u
#define TEE_USAGE_SIGN 0x00000010u
#define TEE_USAGE_VERIFY 0x00000020u
#define TEE_USAGE_DERIVE 0x00000040u
#define TEE_USAGE_DEFAULT 0xFFFFFFFFu

// Handle flags of objects and operations.
#define TEE_HANDLE_FLAG_PERSISTENT 0x00010000u
#define TEE_HANDLE_FLAG_INITIALIZED 0x00020000u
#define TEE_HANDLE_FLAG_KEY_SET 0x00040000u
#define TEE_HANDLE_FLAG_EXPECT_TWO_KEYS 0x00080000u

// Operation classes.
#define TEE_OPERATION_CIPHER 1u
#define TEE_OPERATION_MAC 3u
#define TEE_OPERATION_AE 4u
#define TEE_OPERATION_DIGEST 5u
#define TEE_OPERATION_ASYMMETRIC_CIPHER 6u
#define TEE_OPERATION_ASYMMETRIC_SIGNATURE 7u
#define TEE_OPERATION_KEY_DERIVATION 8u

// ---------------------------------------------------------------------------
// Object types.

#define TEE_TYPE_AES 0xA0000010u
#define TEE_TYPE_DES 0xA0000011u
#define TEE_TYPE_DES3 0xA0000013u
#define TEE_TYPE_HMAC_MD5 0xA0000001u
#define TEE_TYPE_HMAC_SHA1 0xA0000002u
#define TEE_TYPE_HMAC_SHA224 0xA0000003u
#define TEE_TYPE_HMAC_SHA256 0xA0000004u
#define TEE_TYPE_HMAC_SHA384 0xA0000005u
#define TEE_TYPE_HMAC_SHA512 0xA0000006u
#define TEE_TYPE_RSA_PUBLIC_KEY 0xA0000030u
#define TEE_TYPE_RSA_KEYPAIR 0xA1000030u
#define TEE_TYPE_DH_KEYPAIR 0xA1000032u
#define TEE_TYPE_ECDSA_PUBLIC_KEY 0xA0000041u
#define TEE_TYPE_ECDSA_KEYPAIR 0xA1000041u
#define TEE_TYPE_ECDH_PUBLIC_KEY 0xA0000042u
#define TEE_TYPE_ECDH_KEYPAIR 0xA1000042u
#define TEE_TYPE_GENERIC_SECRET 0xA0000000u
#define TEE_TYPE_CORRUPTED_OBJECT 0xA00000BEu
#define TEE_TYPE_DATA 0xA00000BFu

// ---------------------------------------------------------------------------
// Attribute ids. Bit 29 marks a value attribute (a, b), bit 28 a public one.

#define TEE_ATTR_FLAG_PUBLIC 0x10000000u
#define TEE_ATTR_FLAG_VALUE 0x20000000u

#define TEE_ATTR_SECRET_VALUE 0xC0000000u
#define TEE_ATTR_RSA_MODULUS 0xD0000130u
#define TEE_ATTR_RSA_PUBLIC_EXPONENT 0xD0000230u
#define TEE_ATTR_RSA_PRIVATE_EXPONENT 0xC0000330u
#define TEE_ATTR_RSA_PRIME1 0xC0000430u
#define TEE_ATTR_RSA_PRIME2 0xC0000530u
#define TEE_ATTR_RSA_EXPONENT1 0xC0000630u
#define TEE_ATTR_RSA_EXPONENT2 0xC0000730u
#define TEE_ATTR_RSA_COEFFICIENT 0xC0000830u
#define TEE_ATTR_RSA_PSS_SALT_LENGTH 0xF0000A30u
#define TEE_ATTR_ECC_PUBLIC_VALUE_X 0xD0000141u
#define TEE_ATTR_ECC_PUBLIC_VALUE_Y 0xD0000241u
#define TEE_ATTR_ECC_PRIVATE_VALUE 0xC0000341u
#define TEE_ATTR_ECC_CURVE 0xF0000441u

// Curves of TEE_ATTR_ECC_CURVE.
#define TEE_ECC_CURVE_NIST_P192 0x00000001u
#define TEE_ECC_CURVE_NIST_P224 0x00000002u
#define TEE_ECC_CURVE_NIST_P256 0x00000003u
#define TEE_ECC_CURVE_NIST_P384 0x00000004u
#define TEE_ECC_CURVE_NIST_P521 0x00000005u

// ---------------------------------------------------------------------------
// Algorithm ids.

#define TEE_ALG_AES_ECB_NOPAD 0x10000010u
#define TEE_ALG_AES_CBC_NOPAD 0x10000110u
#define TEE_ALG_AES_CTR 0x10000210u
#define TEE_ALG_AES_CTS 0x10000310u
#define TEE_ALG_AES_XTS 0x10000410u
#define TEE_ALG_DES_ECB_NOPAD 0x10000011u
#define TEE_ALG_DES_CBC_NOPAD 0x10000111u
#define TEE_ALG_DES3_ECB_NOPAD 0x10000013u
#define TEE_ALG_DES3_CBC_NOPAD 0x10000113u
#define TEE_ALG_AES_CCM 0x40000710u
#define TEE_ALG_AES_GCM 0x40000810u
#define TEE_ALG_AES_CMAC 0x30000610u
#define TEE_ALG_HMAC_MD5 0x30000001u
#define TEE_ALG_HMAC_SHA1 0x30000002u
#define TEE_ALG_HMAC_SHA224 0x30000003u
#define TEE_ALG_HMAC_SHA256 0x30000004u
#define TEE_ALG_HMAC_SHA384 0x30000005u
#define TEE_ALG_HMAC_SHA512 0x30000006u
#define TEE_ALG_MD5 0x50000001u
#define TEE_ALG_SHA1 0x50000002u
#define TEE_ALG_SHA224 0x50000003u
#define TEE_ALG_SHA256 0x50000004u
#define TEE_ALG_SHA384 0x50000005u
#define TEE_ALG_SHA512 0x50000006u

#define TEE_ALG_RSA_NOPAD 0x60000030u
#define TEE_ALG_RSAES_PKCS1_V1_5 0x60000130u
#define TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA1 0x60210230u
#define TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA224 0x60310230u
#define TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA256 0x60410230u
#define TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA384 0x60510230u
#define TEE_ALG_RSAES_PKCS1_OAEP_MGF1_SHA512 0x60610230u
#define TEE_ALG_RSASSA_PKCS1_V1_5_MD5 0x70001830u
#define TEE_ALG_RSASSA_PKCS1_V1_5_SHA1 0x70002830u
#define TEE_ALG_RSASSA_PKCS1_V1_5_SHA224 0x70003830u
#define TEE_ALG_RSASSA_PKCS1_V1_5_SHA256 0x70004830u
#define TEE_ALG_RSASSA_PKCS1_V1_5_SHA384 0x70005830u
#define TEE_ALG_RSASSA_PKCS1_V1_5_SHA512 0x70006830u
#define TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA1 0x70212930u
#define TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA224 0x70313930u
#define TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA256 0x70414930u
#define TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA384 0x70515930u
#define TEE_ALG_RSASSA_PKCS1_PSS_MGF1_SHA512 0x70616930u

// ECDSA and ECDH by curve (the curve number in bits 12..15).
#define TEE_ALG_ECDSA_P192 0x70001041u
#define TEE_ALG_ECDSA_P224 0x70002041u
#define TEE_ALG_ECDSA_P256 0x70003041u
#define TEE_ALG_ECDSA_P384 0x70004041u
#define TEE_ALG_ECDSA_P521 0x70005041u
#define TEE_ALG_ECDH_P192 0x80001042u
#define TEE_ALG_ECDH_P224 0x80002042u
#define TEE_ALG_ECDH_P256 0x80003042u
#define TEE_ALG_ECDH_P384 0x80004042u
#define TEE_ALG_ECDH_P521 0x80005042u

// Sentinel for "no algorithm".
#define TEE_ALG_ILLEGAL_VALUE 0xEFFFFFFFu

// ---------------------------------------------------------------------------
// Entry points a trusted application defines. The trusted OS calls them one
// at a time.

TEE_Result TA_CreateEntryPoint(void);
void TA_DestroyEntryPoint(void);
TEE_Result TA_OpenSessionEntryPoint(uint32_t param_types,
                                    TEE_Param params[TEE_NUM_PARAMS],
                                    void** sess_ctx);
void TA_CloseSessionEntryPoint(void* sess_ctx);
TEE_Result TA_InvokeCommandEntryPoint(void* sess_ctx, uint32_t cmd_id,
                                      uint32_t param_types,
                                      TEE_Param params[TEE_NUM_PARAMS]);

// ---------------------------------------------------------------------------
// Panic and memory.

// Ends the trusted application instance; never returns.
void TEE_Panic(TEE_Result panic_code) __attribute__((noreturn));

// Hints of TEE_Malloc.
#define TEE_MALLOC_FILL_ZERO 0x00000000u
#define TEE_MALLOC_NO_FILL 0x00000001u
#define TEE_MALLOC_NO_SHARE 0x00000002u

// Allocates from the instance heap, whose size the TA declares (ta_header.h).
// Returns NULL when the heap would be exceeded. Memory is zero-filled unless
// hint has TEE_MALLOC_NO_FILL. size 0 returns a valid, unique pointer.
void* TEE_Malloc(uint32_t size, uint32_t hint);
void* TEE_Realloc(void* buffer, uint32_t new_size);
void TEE_Free(void* buffer);
void TEE_MemMove(void* dest, const void* src, uint32_t size);
int32_t TEE_MemCompare(const void* buffer1, const void* buffer2, uint32_t size);
void TEE_MemFill(void* buffer, uint32_t x, uint32_t size);

// ---------------------------------------------------------------------------
// Transient objects and attributes.

void TEE_InitRefAttribute(TEE_Attribute* attr, uint32_t attributeID,
                          const void* buffer, uint32_t length);
void TEE_InitValueAttribute(TEE_Attribute* attr, uint32_t attributeID,
                            uint32_t a, uint32_t b);

TEE_Result TEE_AllocateTransientObject(uint32_t objectType,
                                       uint32_t maxObjectSize,
                                       TEE_ObjectHandle* object);
void TEE_FreeTransientObject(TEE_ObjectHandle object);
void TEE_ResetTransientObject(TEE_ObjectHandle object);
TEE_Result TEE_PopulateTransientObject(TEE_ObjectHandle object,
                                       const TEE_Attribute* attrs,
                                       uint32_t attrCount);
TEE_Result TEE_CopyObjectAttributes1(TEE_ObjectHandle destObject,
                                     TEE_ObjectHandle srcObject);
TEE_Result TEE_GenerateKey(TEE_ObjectHandle object, uint32_t keySize,
                           const TEE_Attribute* params, uint32_t paramCount);

TEE_Result TEE_GetObjectInfo1(TEE_ObjectHandle object,
                              TEE_ObjectInfo* objectInfo);
TEE_Result TEE_RestrictObjectUsage1(TEE_ObjectHandle object,
                                    uint32_t objectUsage);
// Copies a buffer attribute. *size is the capacity on entry and the
// attribute's length on return (also on TEE_ERROR_SHORT_BUFFER). Private
// attributes need TEE_USAGE_EXTRACTABLE.
TEE_Result TEE_GetObjectBufferAttribute(TEE_ObjectHandle object,
                                        uint32_t attributeID, void* buffer,
                                        uint32_t* size);
TEE_Result TEE_GetObjectValueAttribute(TEE_ObjectHandle object,
                                       uint32_t attributeID, uint32_t* a,
                                       uint32_t* b);
// Closes a transient or persistent object handle (NULL is ignored).
void TEE_CloseObject(TEE_ObjectHandle object);

// ---------------------------------------------------------------------------
// Persistent objects. Each storage is a separate store per trusted
// application; every change of an object's data or attributes is written
// atomically, so an interrupted write leaves the previous object intact.

TEE_Result TEE_OpenPersistentObject(uint32_t storageID, const void* objectID,
                                    uint32_t objectIDLen, uint32_t flags,
                                    TEE_ObjectHandle* object);
// attributes may be TEE_HANDLE_NULL; object may be NULL (the new object is
// then closed at once). The data position of the new handle is 0.
TEE_Result TEE_CreatePersistentObject(uint32_t storageID, const void* objectID,
                                      uint32_t objectIDLen, uint32_t flags,
                                      TEE_ObjectHandle attributes,
                                      const void* initialData,
                                      uint32_t initialDataLen,
                                      TEE_ObjectHandle* object);
TEE_Result TEE_CloseAndDeletePersistentObject1(TEE_ObjectHandle object);
TEE_Result TEE_RenamePersistentObject(TEE_ObjectHandle object,
                                      const void* newObjectID,
                                      uint32_t newObjectIDLen);
TEE_Result TEE_ReadObjectData(TEE_ObjectHandle object, void* buffer,
                              uint32_t size, uint32_t* count);
TEE_Result TEE_WriteObjectData(TEE_ObjectHandle object, const void* buffer,
                               uint32_t size);
TEE_Result TEE_TruncateObjectData(TEE_ObjectHandle object, uint32_t size);
TEE_Result TEE_SeekObjectData(TEE_ObjectHandle object, int32_t offset,
                              TEE_Whence whence);

// ---------------------------------------------------------------------------
// Operations.

TEE_Result TEE_AllocateOperation(TEE_OperationHandle* operation,
                                 uint32_t algorithm, uint32_t mode,
                                 uint32_t maxKeySize);
void TEE_FreeOperation(TEE_OperationHandle operation);
void TEE_GetOperationInfo(TEE_OperationHandle operation,
                          TEE_OperationInfo* operationInfo);
void TEE_ResetOperation(TEE_OperationHandle operation);
// Copies the key's attributes into the operation; TEE_HANDLE_NULL clears it.
TEE_Result TEE_SetOperationKey(TEE_OperationHandle operation,
                               TEE_ObjectHandle key);
TEE_Result TEE_SetOperationKey2(TEE_OperationHandle operation,
                                TEE_ObjectHandle key1, TEE_ObjectHandle key2);
void TEE_CopyOperation(TEE_OperationHandle dstOperation,
                       TEE_OperationHandle srcOperation);

// Digests. DoFinal returns the operation to its initial state.
void TEE_DigestUpdate(TEE_OperationHandle operation, const void* chunk,
                      uint32_t chunkSize);
TEE_Result TEE_DigestDoFinal(TEE_OperationHandle operation, const void* chunk,
                             uint32_t chunkLen, void* hash, uint32_t* hashLen);

// Symmetric ciphers. The block modes without padding need whole blocks at
// DoFinal (TEE_ERROR_BAD_PARAMETERS otherwise); CTS needs more than one
// block. *destLen is the capacity on entry and the bytes written on return.
void TEE_CipherInit(TEE_OperationHandle operation, const void* IV,
                    uint32_t IVLen);
TEE_Result TEE_CipherUpdate(TEE_OperationHandle operation, const void* srcData,
                            uint32_t srcLen, void* destData, uint32_t* destLen);
TEE_Result TEE_CipherDoFinal(TEE_OperationHandle operation,
                             const void* srcData, uint32_t srcLen,
                             void* destData, uint32_t* destLen);

// MACs (HMAC, AES-CMAC).
void TEE_MACInit(TEE_OperationHandle operation, const void* IV,
                 uint32_t IVLen);
void TEE_MACUpdate(TEE_OperationHandle operation, const void* chunk,
                   uint32_t chunkSize);
TEE_Result TEE_MACComputeFinal(TEE_OperationHandle operation,
                               const void* message, uint32_t messageLen,
                               void* mac, uint32_t* macLen);
// TEE_ERROR_MAC_INVALID when the MAC differs (or its length does).
TEE_Result TEE_MACCompareFinal(TEE_OperationHandle operation,
                               const void* message, uint32_t messageLen,
                               const void* mac, uint32_t macLen);

// Authenticated encryption (AES-GCM, AES-CCM). tagLen is in bits at init and
// in bytes at the finals.
TEE_Result TEE_AEInit(TEE_OperationHandle operation, const void* nonce,
                      uint32_t nonceLen, uint32_t tagLen, uint32_t AADLen,
                      uint32_t payloadLen);
void TEE_AEUpdateAAD(TEE_OperationHandle operation, const void* AADdata,
                     uint32_t AADdataLen);
TEE_Result TEE_AEUpdate(TEE_OperationHandle operation, const void* srcData,
                        uint32_t srcLen, void* destData, uint32_t* destLen);
TEE_Result TEE_AEEncryptFinal(TEE_OperationHandle operation,
                              const void* srcData, uint32_t srcLen,
                              void* destData, uint32_t* destLen, void* tag,
                              uint32_t* tagLen);
TEE_Result TEE_AEDecryptFinal(TEE_OperationHandle operation,
                              const void* srcData, uint32_t srcLen,
                              void* destData, uint32_t* destLen,
                              const void* tag, uint32_t tagLen);

// Asymmetric operations (RSA, ECDSA). ECDSA signatures are the raw r || s,
// each half the curve's coordinate size.
TEE_Result TEE_AsymmetricEncrypt(TEE_OperationHandle operation,
                                 const TEE_Attribute* params,
                                 uint32_t paramCount, const void* srcData,
                                 uint32_t srcLen, void* destData,
                                 uint32_t* destLen);
TEE_Result TEE_AsymmetricDecrypt(TEE_OperationHandle operation,
                                 const TEE_Attribute* params,
                                 uint32_t paramCount, const void* srcData,
                                 uint32_t srcLen, void* destData,
                                 uint32_t* destLen);
TEE_Result TEE_AsymmetricSignDigest(TEE_OperationHandle operation,
                                    const TEE_Attribute* params,
                                    uint32_t paramCount, const void* digest,
                                    uint32_t digestLen, void* signature,
                                    uint32_t* signatureLen);
TEE_Result TEE_AsymmetricVerifyDigest(TEE_OperationHandle operation,
                                      const TEE_Attribute* params,
                                      uint32_t paramCount, const void* digest,
                                      uint32_t digestLen,
                                      const void* signature,
                                      uint32_t signatureLen);

// Key derivation (ECDH and the extension derivations): the derived secret is
// stored as TEE_ATTR_SECRET_VALUE of derivedKey, a generic-secret object.
void TEE_DeriveKey(TEE_OperationHandle operation, const TEE_Attribute* params,
                   uint32_t paramCount, TEE_ObjectHandle derivedKey);

// ---------------------------------------------------------------------------
// Random numbers.

void TEE_GenerateRandom(void* randomBuffer, uint32_t randomBufferLen);

#ifdef __cplusplus
}  // extern "C"
#endif

#include "tee_internal_api_extensions.h"
#include "tee_trace.h"

#endif  // PLATFORM_HOST_TEE_TEE_INTERNAL_API_H_
