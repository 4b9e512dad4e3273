// One-shot operations of the crypto layer.
#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/vx_trace.h"

namespace {

// Serves both the length rule and the filter in aes_crypto. Algorithms outside these four fall
// under the 8-byte rule below.
bool is_aes_cipher(uint32_t algorithm) {
  return algorithm == TEE_ALG_AES_ECB_NOPAD ||
         algorithm == TEE_ALG_AES_CBC_NOPAD || algorithm == TEE_ALG_AES_CTR ||
         algorithm == TEE_ALG_AES_CTS;
}

// Whether in_len suits a one-shot run of the algorithm: whole blocks, except
// that CTS wants a partial last block and CTR (where allowed) any length.
bool oneshot_length_ok(uint32_t algorithm, uint32_t in_len, bool ctr_any) {
  // 17 bytes pass, while 16, 32 and also 0 are refused.
  if (algorithm == TEE_ALG_AES_CTS) return in_len % 16 != 0;
  // Without ctr_any, CTR falls through to the whole-block rule of the next line.
  if (algorithm == TEE_ALG_AES_CTR && ctr_any) return true;
  if (is_aes_cipher(algorithm)) return in_len % 16 == 0;
  // Other ciphers are held to multiples of 8, so 24 bytes pass here but not for AES in ECB or CBC.
  return in_len % 8 == 0;
}

// The cipher one-shots: begin, then one final call over the whole input.
// The output has the input's length.
TEE_Result cipher_oneshot(const uint8_t* in, uint8_t* out, uint32_t in_len,
                          const uint8_t* key, uint32_t key_len,
                          const uint8_t* iv, uint32_t algorithm, uint32_t mode,
                          bool ctr_any) {
  // There is no output capacity parameter: out must have room for in_len bytes. With a length of 0
  // both pointers may be null.
  if (!vx_buf_ok(in, in_len) || !vx_buf_ok(out, in_len))
    return TEE_ERROR_BAD_PARAMETERS;
  if (!oneshot_length_ok(algorithm, in_len, ctr_any))
    return TEE_ERROR_BAD_PARAMETERS;
  // Starts zeroed because vx_ctx_store frees whatever handles it finds in the context.
  vx_crypto_ctx_t ctx = {};
  TEE_Result res = vx_cipher_begin(&ctx, key, key_len, iv, algorithm, mode);
  if (res == TEE_SUCCESS) {
    vx_tee_len_t out_len = in_len;
    // The TEE is called directly with the whole input, so the context's own block buffering plays
    // no part.
    res = TEE_CipherDoFinal(ctx.op, in, in_len, out, &out_len);
    if (res != TEE_SUCCESS)
      VX_ERR("TEE_CipherDoFinal failed with code 0x%x", res);
  }
  // Runs after a failed begin as well, since release skips null handles.
  vx_crypto_ctx_release(&ctx);
  return res;
}

}  // namespace

// Differs from aes_crypto in two ways: the algorithm is not limited to the four AES modes, and CTR
// input must be whole blocks. 20 bytes of CTR data are refused here and accepted there.
TEE_Result vx_cipher_crypto(const uint8_t* in, uint8_t* out, uint32_t in_len,
                            const uint8_t* key, uint32_t key_len,
                            const uint8_t* iv, uint32_t algorithm,
                            uint32_t mode) {
  return cipher_oneshot(in, out, in_len, key, key_len, iv, algorithm, mode,
                        false);
}

TEE_Result aes_crypto(const uint8_t* in, uint8_t* out, uint32_t in_len,
                      const uint8_t* key, uint32_t key_len, const uint8_t* iv,
                      uint32_t algorithm, uint32_t mode) {
  // Tested before cipher_oneshot, which would hold another algorithm to the 8-byte rule instead of
  // refusing it.
  if (!is_aes_cipher(algorithm)) return TEE_ERROR_BAD_PARAMETERS;
  return cipher_oneshot(in, out, in_len, key, key_len, iv, algorithm, mode,
                        true);
}

// Hashes the whole input and insists that the digest has exactly out_len bytes. vx_mac_begin also
// uses it to shorten long HMAC keys.
TEE_Result vx_hash_crypto(const uint8_t* in, uint8_t* out, uint32_t in_len,
                          uint32_t out_len, uint32_t algorithm) {
  if (!vx_buf_ok(in, in_len) || out == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  // The zero fill matters: vx_hash_begin passes the context to vx_ctx_store, which frees any
  // non-null handle in it.
  vx_crypto_ctx_t* ctx = static_cast<vx_crypto_ctx_t*>(
      TEE_Malloc(sizeof(vx_crypto_ctx_t), TEE_MALLOC_FILL_ZERO));
  if (ctx == nullptr) {
    VX_ERR("Malloc context memory FAILED!");
    return TEE_ERROR_OUT_OF_MEMORY;
  }
  // Holds the capacity before finish and the real length after it, while out_len keeps the
  // expected length. It is declared ahead of the first goto because C++ does not allow a jump past
  // an initialisation.
  uint32_t out_size = out_len;
  TEE_Result res = vx_hash_begin(ctx, algorithm);
  if (res != TEE_SUCCESS) {
    VX_ERR("---vx_hash_begin---FAILED! return value: 0x%x", res);
    goto out;
  }
  res = vx_hash_update(ctx, in, in_len);
  if (res != TEE_SUCCESS) {
    VX_ERR("---vx_hash_update---FAILED! return value: 0x%x", res);
    goto out;
  }
  // All input went through update, so the last chunk is empty.
  res = vx_hash_finish(ctx, nullptr, out, 0, &out_size);
  if (res != TEE_SUCCESS) {
    VX_ERR("---vx_hash_finish---FAILED! return value: 0x%x", res);
    goto out;
  }
  // A buffer that is too small has already failed in finish, so this catches the opposite case:
  // with 40 expected and 32 produced, the digest is in out but the call still fails.
  if (out_size != out_len) {
    VX_ERR("out_size:%d != out_len:%d", static_cast<int>(out_size),
           static_cast<int>(out_len));
    res = TEE_ERROR_GENERIC;
  }
// The success path falls through to here too. Labels have a namespace of their own in C++, so this
// one does not clash with the parameter out.
out:
  // The handles live inside the context, so they must be released before its memory is freed.
  vx_crypto_ctx_release(ctx);
  TEE_Free(ctx);
  return res;
}

TEE_Result vx_mac_crypto(const uint8_t* msg, uint8_t* out, uint32_t msg_len,
                         uint32_t* out_len, const uint8_t* key,
                         uint32_t key_len, const uint8_t* iv,
                         uint32_t algorithm) {
  // out_len is the capacity on entry and the MAC length on return.
  if (out == nullptr || out_len == nullptr || !vx_buf_ok(msg, msg_len))
    return TEE_ERROR_BAD_PARAMETERS;
  // vx_mac_begin accepts more than this: HMAC with SHA-224, SHA-384 or SHA-512 has to go through
  // the streaming calls.
  if (algorithm != TEE_ALG_HMAC_MD5 && algorithm != TEE_ALG_HMAC_SHA1 &&
      algorithm != TEE_ALG_HMAC_SHA256 && algorithm != TEE_ALG_AES_CMAC)
    return TEE_ERROR_BAD_PARAMETERS;
  // CMAC itself is defined for shorter messages, and vx_mac_finish takes them. This limit belongs
  // to the one-shot alone.
  if (algorithm == TEE_ALG_AES_CMAC && msg_len < VX_AES_BLOCK_SIZE)
    return TEE_ERROR_BAD_PARAMETERS;
  vx_crypto_ctx_t ctx = {};
  TEE_Result res = vx_mac_begin(&ctx, key, key_len, iv, algorithm);
  if (res == TEE_SUCCESS) {
    // Finishes on the TEE operation directly, so a capacity that is too small is reported by the
    // TEE and not by the length check in vx_mac_finish.
    res = TEE_MACComputeFinal(ctx.op, msg, msg_len, out,
                              VxTeeLen(out_len).ptr());
    if (res != TEE_SUCCESS)
      VX_ERR("TEE_MACComputeFinal failed with code 0x%x", res);
  }
  vx_crypto_ctx_release(&ctx);
  return res;
}

TEE_Result vx_rsa_crypto(const uint8_t* in, uint8_t* out, uint32_t in_len,
                         uint32_t* out_len, const vx_rsa_key_t* rsa_key,
                         uint32_t algorithm, uint32_t mode) {
  // Signing modes are turned away because they belong to vx_rsa_sign, which runs the same begin
  // and finish pair.
  if (mode != VX_MODE_ENCRYPT && mode != VX_MODE_DECRYPT)
    return TEE_ERROR_BAD_PARAMETERS;
  vx_crypto_ctx_t ctx = {};
  TEE_Result res = vx_rsa_begin(&ctx, rsa_key, algorithm, mode);
  if (res == TEE_SUCCESS)
    res = vx_rsa_finish(&ctx, in, out, in_len, out_len, 0);
  vx_crypto_ctx_release(&ctx);
  return res;
}

TEE_Result vx_rsa_sign(const uint8_t* in, uint8_t* sig, uint32_t in_len,
                       uint32_t* sig_len, const vx_rsa_key_t* rsa_key,
                       uint32_t salt_len, uint32_t algorithm, uint32_t mode) {
  // The counterpart of the mode check in vx_rsa_crypto. Apart from the modes, the two functions
  // differ in that this one passes a salt length on to finish, where the other passes 0.
  if (mode != VX_MODE_SIGN && mode != VX_MODE_VERIFY)
    return TEE_ERROR_BAD_PARAMETERS;
  vx_crypto_ctx_t ctx = {};
  TEE_Result res = vx_rsa_begin(&ctx, rsa_key, algorithm, mode);
  if (res == TEE_SUCCESS)
    res = vx_rsa_finish(&ctx, in, sig, in_len, sig_len, salt_len);
  vx_crypto_ctx_release(&ctx);
  return res;
}

// Takes a finished digest in in and does no hashing itself. sig is written when signing and read
// when verifying.
TEE_Result vx_ecdsa_sign(const uint8_t* in, uint8_t* sig, uint32_t in_len,
                         uint32_t* sig_len, const vx_ec_key_t* ec_key,
                         uint32_t algorithm, uint32_t mode) {
  // sig_len must be non-null in both modes because its value is read here.
  if (sig_len == nullptr || !vx_buf_ok(in, in_len) || !vx_buf_ok(sig, *sig_len))
    return TEE_ERROR_BAD_PARAMETERS;
  vx_crypto_ctx_t ctx = {};
  TEE_Result res = vx_ecdsa_begin(&ctx, ec_key, algorithm, mode);
  if (res == TEE_SUCCESS && mode == VX_MODE_SIGN) {
    // When signing, *sig_len is the capacity on entry and the signature length on return.
    res =
        TEE_AsymmetricSignDigest(ctx.op, nullptr, 0, in, in_len, sig,
                                 VxTeeLen(sig_len).ptr());
    if (res != TEE_SUCCESS)
      VX_ERR("TEE_AsymmetricSignDigest failed with code 0x%x", res);
  } else if (res == TEE_SUCCESS) {
    // Every mode other than VX_MODE_SIGN that begin accepts ends up here. The length is passed by
    // value, so verification leaves *sig_len unchanged.
    res = TEE_AsymmetricVerifyDigest(ctx.op, nullptr, 0, in, in_len, sig,
                                     *sig_len);
    if (res != TEE_SUCCESS)
      VX_ERR("TEE_AsymmetricVerifyDigest failed with code 0x%x", res);
  }
  vx_crypto_ctx_release(&ctx);
  return res;
}

namespace {

constexpr uint32_t kMaxDerivationInput = 512;  // password or input key bytes
// In bytes, like the limit above. derive multiplies by 8, so the largest object has 8192 bits.
constexpr uint32_t kMaxDerivedLen = 1024;      // largest secret object

// Runs a derivation: a key object of key_type holding secret under
// secret_attr, an operation of algorithm in derive mode, the parameters, and
// the derived secret of out_len bytes read into out.
TEE_Result derive(const char* func, uint32_t key_type, uint32_t key_bits,
                  const TEE_Attribute* key_attrs, uint32_t key_attr_count,
                  uint32_t algorithm, const TEE_Attribute* params,
                  uint32_t param_count, uint32_t out_len, uint8_t* out) {
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  TEE_ObjectHandle key = TEE_HANDLE_NULL;
  TEE_ObjectHandle derived = TEE_HANDLE_NULL;
  // key_bits sizes both the key object and the operation. Errors are logged under func, so the
  // trace names the public function that was called.
  TEE_Result res =
      vx_setup_key_op(func, key_type, key_bits, key_attrs, key_attr_count,
                      algorithm, TEE_MODE_DERIVE, key_bits, &op, &key);
  // A plain return is enough, since a failed set-up has already freed its own objects.
  if (res != TEE_SUCCESS) return res;
  // Object sizes are in bits: 32 output bytes need a 256-bit secret.
  res = TEE_AllocateTransientObject(TEE_TYPE_GENERIC_SECRET, out_len * 8,
                                    &derived);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func, "TEE_AllocateTransientObject failed with code 0x%x", res);
  } else {
    // This call returns no code and treats misuse as fatal, so the callers must have checked every
    // length and count beforehand.
    TEE_DeriveKey(op, params, param_count, derived);
    // Capacity on entry and actual size on return. A shorter secret than requested is turned into
    // an error below.
    vx_tee_len_t size = out_len;
    res = TEE_GetObjectBufferAttribute(derived, TEE_ATTR_SECRET_VALUE, out,
                                       &size);
    if (res != TEE_SUCCESS)
      VX_ERR_IN(func, "TEE_GetObjectBufferAttribute failed with code 0x%x",
                res);
    else if (size != out_len)
      res = TEE_ERROR_GENERIC;
    // Freed inside this branch because it exists only when its allocation succeeded. The operation
    // and key below are freed on both paths.
    TEE_FreeTransientObject(derived);
  }
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(key);
  return res;
}

}  // namespace

TEE_Result vx_pkcs5_pbkdf2_hmac(const uint8_t* password, uint32_t password_len,
                                const uint8_t* salt, uint32_t salt_len,
                                uint32_t iterations, uint32_t algorithm,
                                uint32_t dk_len, uint8_t* out) {
  if (password == nullptr || out == nullptr || !vx_buf_ok(salt, salt_len) ||
      (algorithm & 0xFF) != 0xC2)
    return TEE_ERROR_BAD_PARAMETERS;
  // The TEE takes no empty password object, and a zero iteration count or
  // output length would be a fatal misuse of its derive call.
  if (password_len == 0 || password_len > kMaxDerivationInput ||
      iterations == 0 || dk_len == 0 || dk_len > kMaxDerivedLen)
    return TEE_ERROR_BAD_PARAMETERS;
  TEE_Attribute key_attr;
  TEE_InitRefAttribute(&key_attr, TEE_ATTR_PBKDF2_PASSWORD, password,
                       password_len);
  // Room for the salt, the output length and the iteration count. n counts the entries filled,
  // since the salt may be left out.
  TEE_Attribute params[3];
  uint32_t n = 0;
  // Only a null salt is left out. A non-null salt of length 0 is still passed as an empty
  // attribute.
  if (salt != nullptr)
    TEE_InitRefAttribute(&params[n++], TEE_ATTR_PBKDF2_SALT, salt, salt_len);
  // The requested length goes in as a parameter here and again as out_len of derive. The two must
  // agree, or the size check in derive could fail.
  TEE_InitValueAttribute(&params[n++], VX_ATTR_PBKDF2_DK_LENGTH, dk_len, 0);
  TEE_InitValueAttribute(&params[n++], TEE_ATTR_PBKDF2_ITERATION_COUNT,
                         iterations, 0);
  return derive(__func__, TEE_TYPE_PBKDF2_PASSWORD, password_len * 8, &key_attr,
                1, algorithm, params, n, dk_len, out);
}

TEE_Result vx_hkdf_genkey(const uint8_t* ikm, uint32_t ikm_len,
                          const uint8_t* salt, uint32_t salt_len,
                          const uint8_t* info, uint32_t info_len,
                          uint32_t algorithm, uint32_t okm_len, uint8_t* out) {
  if (ikm == nullptr || out == nullptr || !vx_buf_ok(salt, salt_len) ||
      !vx_buf_ok(info, info_len) || (algorithm & 0xFF) != 0xC0)
    return TEE_ERROR_BAD_PARAMETERS;
  // HKDF yields at most 255 digests; the TEE treats more as fatal misuse.
  const uint32_t hash_len = vx_digest_len((algorithm >> 12) & 0xF);
  // An unknown digest has hash_len 0 and is refused. The 255-digest limit is 8160 bytes for
  // SHA-256 and 4080 for MD5, so at present kMaxDerivedLen is the tighter bound for every digest.
  if (ikm_len == 0 || ikm_len > kMaxDerivationInput || hash_len == 0 ||
      okm_len == 0 || okm_len > 255 * hash_len || okm_len > kMaxDerivedLen)
    return TEE_ERROR_BAD_PARAMETERS;
  TEE_Attribute key_attr;
  TEE_InitRefAttribute(&key_attr, TEE_ATTR_HKDF_IKM, ikm, ikm_len);
  TEE_Attribute params[3];
  uint32_t n = 0;
  // salt and info are each left out when null, so the position of an entry in params varies and n
  // has to be passed on as the count.
  if (salt != nullptr)
    TEE_InitRefAttribute(&params[n++], VX_ATTR_HKDF_SALT, salt, salt_len);
  TEE_InitValueAttribute(&params[n++], TEE_ATTR_HKDF_OKM_LENGTH, okm_len, 0);
  if (info != nullptr)
    TEE_InitRefAttribute(&params[n++], VX_ATTR_HKDF_INFO, info, info_len);
  return derive(__func__, TEE_TYPE_HKDF_IKM, ikm_len * 8, &key_attr, 1,
                algorithm, params, n, okm_len, out);
}

// No buffer lengths are passed: the private value, both peer coordinates and out must each have
// coord bytes, as computed from key_bits.
TEE_Result vx_ecdh_genkey(const uint8_t* private_value, const uint8_t* peer_x,
                          const uint8_t* peer_y, uint32_t algorithm,
                          uint32_t curve, uint32_t key_bits, uint8_t* out) {
  if (private_value == nullptr || peer_x == nullptr || peer_y == nullptr ||
      out == nullptr || (algorithm & 0xFF) != 0x42)
    return TEE_ERROR_BAD_PARAMETERS;
  // curve is not compared with key_bits here, so the caller must pass a matching pair.
  if (key_bits != 192 && key_bits != 224 && key_bits != 256 &&
      key_bits != 384 && key_bits != 521)
    return TEE_ERROR_BAD_PARAMETERS;
  // Rounded up to whole bytes: 256 bits give 32, and 521 bits give 528 / 8 = 66.
  const uint32_t coord = (key_bits + 7) / 8;
  // Our key pair is given by its private value and curve; the TEE derives
  // the public point itself (the private value's bytes in place of the point
  // would name a point off the curve, which a checking TEE refuses).
  TEE_Attribute key_attrs[2];
  // Reference attributes hold just the pointer, so the caller's buffers must stay valid until
  // derive returns.
  TEE_InitRefAttribute(&key_attrs[0], TEE_ATTR_ECC_PRIVATE_VALUE, private_value,
                       coord);
  TEE_InitValueAttribute(&key_attrs[1], TEE_ATTR_ECC_CURVE, curve, 0);
  TEE_Attribute params[2];
  TEE_InitRefAttribute(&params[0], TEE_ATTR_ECC_PUBLIC_VALUE_X, peer_x, coord);
  TEE_InitRefAttribute(&params[1], TEE_ATTR_ECC_PUBLIC_VALUE_Y, peer_y, coord);
  // The shared secret is one coordinate long, hence coord as the output length.
  return derive(__func__, TEE_TYPE_ECDH_KEYPAIR, key_bits, key_attrs, 2,
                algorithm, params, 2, coord, out);
}
