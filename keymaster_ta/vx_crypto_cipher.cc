// Symmetric ciphers and authenticated encryption over the TEE operations.
//
// The TEE runs AES ECB and CBC without padding only; PKCS#7 is added here.
// The context keeps the bytes that do not make a whole block yet in its
// pending block, and a PKCS#7 decryption always holds back the last full
// block so that the finish can check and cut the padding.

#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_trace.h"

namespace {

// Key object type, object key size and IV length of a cipher algorithm with
// a key of key_len bytes; false when the pair is not offered.
bool cipher_params(uint32_t algorithm, uint32_t key_len, uint32_t* type,
                   uint32_t* bits, uint32_t* iv_len) {
  // iv_len is filled in for the ECB algorithms as well, so it does not tell whether an IV is
  // needed; vx_cipher_begin decides that with is_ecb and passes length 0 when the caller gives no
  // IV.
  switch (algorithm) {
    case TEE_ALG_AES_ECB_NOPAD:
    case TEE_ALG_AES_CBC_NOPAD:
    case TEE_ALG_AES_CTR:
    case TEE_ALG_AES_CTS:
      if (key_len != 16 && key_len != 24 && key_len != 32) return false;
      *type = TEE_TYPE_AES;
      *bits = key_len * 8;
      *iv_len = 16;
      return true;
    // DES sizes are counted without the parity bits, so the 8 key bytes make a 56-bit key.
    case TEE_ALG_DES_ECB_NOPAD:
    case TEE_ALG_DES_CBC_NOPAD:
      if (key_len != 8) return false;
      *type = TEE_TYPE_DES;
      *bits = 56;
      *iv_len = 8;
      return true;
    // Seven of the eight bits in each key byte count: 16 bytes give 112 bits and 24 bytes give
    // 168.
    case TEE_ALG_DES3_ECB_NOPAD:
    case TEE_ALG_DES3_CBC_NOPAD:
      if (key_len != 16 && key_len != 24) return false;
      *type = TEE_TYPE_DES3;
      *bits = key_len * 7;
      *iv_len = 8;
      return true;
    default:
      return false;
  }
}

// vx_cipher_begin accepts a null IV only for these algorithms.
bool is_ecb(uint32_t algorithm) {
  return algorithm == TEE_ALG_AES_ECB_NOPAD ||
         algorithm == TEE_ALG_DES_ECB_NOPAD ||
         algorithm == TEE_ALG_DES3_ECB_NOPAD;
}

// Whether a buffered AES ECB/CBC operation passes full blocks on at once:
// always except in a PKCS#7 decryption, which keeps the last one back.
bool passes_full_blocks(const vx_crypto_ctx_t* ctx) {
  // Only the exact value 1 turns padding off; any other value of no_padding means PKCS#7.
  return ctx->no_padding == 1 || ctx->mode == VX_MODE_ENCRYPT;
}

// out_len holds the room in out on entry and the bytes written on return. A failure is logged
// under the name of the calling method, not of this helper.
TEE_Result block_update(vx_crypto_ctx_t* ctx, const uint8_t* in, uint32_t len,
                        uint8_t* out, uint32_t* out_len) {
  TEE_Result res = TEE_CipherUpdate(ctx->op, in, len, out, VxTeeLen(out_len).ptr());
  if (res != TEE_SUCCESS)
    VX_ERR_IN("vx_cipher_buffer_update",
              "TEE_CipherUpdate failed with code 0x%x\n", res);
  return res;
}

// Checks and removes the PKCS#7 padding at the end of out[0..*len).
TEE_Result vx_cut_pkcs7_padding(const uint8_t* out, uint32_t* len) {
  // An empty plaintext has no last byte to read. It gets a different code from bad padding, so
  // callers can tell the two apart.
  if (*len == 0) return TEE_ERROR_BAD_PARAMETERS;
  const uint32_t n = out[*len - 1];
  // The last byte gives the padding length: 16 drops a whole block, while 0 and 17 are refused.
  // The test against *len also keeps the start of the loop below from wrapping under zero.
  if (n < 1 || n > VX_AES_BLOCK_SIZE || n > *len) return TEE_ERROR_BAD_FORMAT;
  // All n bytes have to repeat the length. With a last byte of 4 the loop looks at the last four
  // bytes, and one 5 among them fails the check. *len shrinks only after the whole run has passed.
  for (uint32_t i = *len - n; i < *len; ++i)
    if (out[i] != n) return TEE_ERROR_BAD_FORMAT;
  *len -= n;
  return TEE_SUCCESS;
}

TEE_Result cipher_do_final(vx_crypto_ctx_t* ctx, const uint8_t* in,
                           uint32_t in_len, uint8_t* out, uint32_t* out_len) {
  // vx_cipher_finish passes a null input with length 0 when no data is left to send.
  TEE_Result res = TEE_CipherDoFinal(ctx->op, in, in_len, out,
                                     VxTeeLen(out_len).ptr());
  if (res != TEE_SUCCESS)
    VX_ERR_IN("vx_cipher_finish", "TEE_CipherDoFinal failed with code 0x%x",
              res);
  return res;
}

// The plain cipher modes end in false here, just as cipher_params turns away GCM and CCM, so
// neither begin method accepts an algorithm of the other kind.
bool ae_algorithm_ok(uint32_t algorithm, uint32_t nonce_len) {
  if (algorithm == TEE_ALG_AES_GCM) return nonce_len <= 16;
  if (algorithm == TEE_ALG_AES_CCM) return nonce_len >= 7 && nonce_len <= 15;
  return false;
}

}  // namespace

TEE_Result vx_cipher_begin(vx_crypto_ctx_t* ctx, const uint8_t* key,
                           uint32_t key_len, const uint8_t* iv,
                           uint32_t algorithm, uint32_t mode) {
  // Padding is no argument of this method. The updates and the finish read it from
  // ctx->no_padding, so the caller has to set that field itself and keep it unchanged until the
  // finish.
  if (ctx == nullptr || key == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  if (mode != VX_MODE_ENCRYPT && mode != VX_MODE_DECRYPT)
    return TEE_ERROR_BAD_PARAMETERS;
  uint32_t type = 0, bits = 0, iv_len = 0;
  if (!cipher_params(algorithm, key_len, &type, &bits, &iv_len))
    return TEE_ERROR_BAD_PARAMETERS;
  // Every mode but ECB needs its IV; the TEE would end the instance
  // without one.
  if (iv == nullptr && !is_ecb(algorithm)) return TEE_ERROR_BAD_PARAMETERS;
  TEE_Attribute attr;
  // The attribute refers to the caller's key bytes and does not copy them, so key must stay valid
  // until the key object has been filled.
  TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key, key_len);
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  TEE_Result res = vx_setup_key_op(__func__, type, bits, &attr, 1, algorithm,
                                   mode, bits, &op, &obj);
  if (res != TEE_SUCCESS) return res;
  // TEE_CipherInit returns no result, so a bad argument can only be reported by the checks made
  // before it.
  TEE_CipherInit(op, iv, iv != nullptr ? iv_len : 0);
  // The context is first changed here, so a refused call does not alter the handles it holds.
  vx_ctx_store(ctx, op, obj, algorithm, mode);
  return TEE_SUCCESS;
}

TEE_Result vx_cipher_update(vx_crypto_ctx_t* ctx, const uint8_t* in,
                            uint8_t* out, uint32_t in_len, uint32_t* out_len) {
  // out_len is tested for null before *out_len is read as the capacity of out.
  if (ctx == nullptr || out_len == nullptr || !vx_buf_ok(in, in_len) ||
      !vx_buf_ok(out, *out_len) ||
      !vx_ctx_ready(ctx, TEE_OPERATION_CIPHER, true))
    return TEE_ERROR_BAD_PARAMETERS;
  TEE_Result res;
  // Only AES ECB and CBC go through the pending block. The other algorithms, CTR for example, hand
  // each piece straight to the TEE, whatever no_padding says.
  if (vx_is_aes_ecb_cbc(ctx->algorithm)) {
    res = vx_cipher_buffer_update(ctx, in, out, in_len, out_len);
    if (res != TEE_SUCCESS)
      VX_ERR("vx_cipher_buffer_update failed with code 0x%x\n", res);
  } else {
    res = TEE_CipherUpdate(ctx->op, in, in_len, out, VxTeeLen(out_len).ptr());
    if (res != TEE_SUCCESS)
      VX_ERR("TEE_CipherUpdate failed with code 0x%x\n", res);
  }
  return res;
}

TEE_Result vx_cipher_buffer_update(vx_crypto_ctx_t* ctx, const uint8_t* in,
                                   uint8_t* out, uint32_t in_len,
                                   uint32_t* out_len) {
  if (ctx == nullptr || out_len == nullptr || !vx_buf_ok(in, in_len) ||
      !vx_buf_ok(out, *out_len) ||
      !vx_ctx_ready(ctx, TEE_OPERATION_CIPHER, true) ||
      !vx_is_aes_ecb_cbc(ctx->algorithm) ||
      ctx->pending_len > VX_AES_BLOCK_SIZE)
    return TEE_ERROR_BAD_PARAMETERS;
  const uint32_t cap = *out_len;
  const uint32_t p = ctx->pending_len;
  const uint64_t t = uint64_t{p} + in_len;
  const bool pass_full = passes_full_blocks(ctx);
  if (t <= VX_AES_BLOCK_SIZE) {
    // The capacity is checked before the input is taken, so that a caller
    // can retry with a larger buffer.
    const bool full = t == VX_AES_BLOCK_SIZE;
    if (full && pass_full && cap < VX_AES_BLOCK_SIZE) {
      *out_len = VX_AES_BLOCK_SIZE;
      return TEE_ERROR_SHORT_BUFFER;
    }
    if (in_len != 0) memcpy(ctx->pending + p, in, in_len);
    ctx->pending_len = static_cast<uint32_t>(t);
    *out_len = 0;
    if (full && pass_full) {
      uint32_t n = cap;
      TEE_Result res =
          block_update(ctx, ctx->pending, VX_AES_BLOCK_SIZE, out, &n);
      if (res != TEE_SUCCESS) {
        ctx->pending_len = p;  // the input was not used
        return res;
      }
      vx_wipe(ctx->pending, sizeof(ctx->pending));
      ctx->pending_len = 0;
      *out_len = n;
    }
    return TEE_SUCCESS;
  }
  // Bytes to process now: whole blocks, less the one a PKCS#7 decryption
  // keeps back. t > 16 makes c at least one block.
  const uint64_t c = pass_full ? t - t % VX_AES_BLOCK_SIZE
                               : (t + VX_AES_BLOCK_SIZE - 1) /
                                         VX_AES_BLOCK_SIZE * VX_AES_BLOCK_SIZE -
                                     VX_AES_BLOCK_SIZE;
  if (cap < c) {
    *out_len = static_cast<uint32_t>(c);
    return TEE_ERROR_SHORT_BUFFER;
  }
  uint8_t block[VX_AES_BLOCK_SIZE];
  memcpy(block, ctx->pending, p);
  memcpy(block + p, in, VX_AES_BLOCK_SIZE - p);
  uint32_t produced = cap;
  TEE_Result res = block_update(ctx, block, VX_AES_BLOCK_SIZE, out, &produced);
  vx_wipe(block, sizeof(block));
  if (res != TEE_SUCCESS) return res;
  const uint32_t used = VX_AES_BLOCK_SIZE - p;
  const uint32_t rest = static_cast<uint32_t>(c) - VX_AES_BLOCK_SIZE;
  if (rest != 0) {
    uint32_t n = cap - produced;
    res = block_update(ctx, in + used, rest, out + produced, &n);
    if (res != TEE_SUCCESS) return res;
    produced += n;
  }
  const uint32_t keep = static_cast<uint32_t>(t - c);  // 1..16
  vx_wipe(ctx->pending, sizeof(ctx->pending));
  memcpy(ctx->pending, in + in_len - keep, keep);
  ctx->pending_len = keep;
  *out_len = produced;
  return TEE_SUCCESS;
}

TEE_Result vx_cipher_finish(vx_crypto_ctx_t* ctx, uint8_t* out,
                            uint32_t* out_len) {
  if (ctx == nullptr || out_len == nullptr || !vx_buf_ok(out, *out_len) ||
      !vx_ctx_ready(ctx, TEE_OPERATION_CIPHER, true))
    return TEE_ERROR_BAD_PARAMETERS;
  if (!vx_is_aes_ecb_cbc(ctx->algorithm))
    return cipher_do_final(ctx, nullptr, 0, out, out_len);
  const uint32_t cap = *out_len;
  const uint32_t p = ctx->pending_len;
  if (ctx->no_padding == 1) {
    if (p != 0) {
      VX_ERR("The length of all data is NOT multiple of block size");
      return TEE_ERROR_BAD_PARAMETERS;
    }
    return cipher_do_final(ctx, nullptr, 0, out, out_len);
  }
  if (ctx->mode == VX_MODE_ENCRYPT) {
    if (cap < VX_AES_BLOCK_SIZE) {
      *out_len = VX_AES_BLOCK_SIZE;
      return TEE_ERROR_SHORT_BUFFER;
    }
    uint8_t block[VX_AES_BLOCK_SIZE];
    const uint8_t pad = static_cast<uint8_t>(VX_AES_BLOCK_SIZE - p);
    memcpy(block, ctx->pending, p);
    memset(block + p, pad, pad);
    TEE_Result res =
        cipher_do_final(ctx, block, VX_AES_BLOCK_SIZE, out, out_len);
    vx_wipe(block, sizeof(block));
    return res;
  }
  if (cap < p) {
    *out_len = p;
    return TEE_ERROR_SHORT_BUFFER;
  }
  if (p % VX_AES_BLOCK_SIZE != 0) {
    VX_ERR("The length of all data is NOT multiple of block size");
    return TEE_ERROR_BAD_PARAMETERS;
  }
  TEE_Result res = cipher_do_final(ctx, ctx->pending, p, out, out_len);
  if (res != TEE_SUCCESS) return res;
  const uint32_t written = *out_len;
  res = vx_cut_pkcs7_padding(out, out_len);
  if (res != TEE_SUCCESS) {
    VX_ERR("vx_cut_pkcs7_padding failed with code 0x%x", res);
    // A block whose padding is wrong is not handed out.
    if (written != 0) memset(out, 0, written);
    *out_len = 0;
  }
  return res;
}

TEE_Result vx_ae_begin(vx_crypto_ctx_t* ctx, const uint8_t* key,
                       uint32_t key_len, const uint8_t* nonce,
                       uint32_t nonce_len, uint32_t aad_len,
                       uint32_t tag_len_bytes, uint32_t payload_len,
                       uint32_t algorithm, uint32_t mode) {
  if (ctx == nullptr || key == nullptr || !vx_buf_ok(nonce, nonce_len))
    return TEE_ERROR_BAD_PARAMETERS;
  if (mode != VX_MODE_ENCRYPT && mode != VX_MODE_DECRYPT)
    return TEE_ERROR_BAD_PARAMETERS;
  if (key_len != 16 && key_len != 24 && key_len != 32)
    return TEE_ERROR_BAD_PARAMETERS;
  if (!ae_algorithm_ok(algorithm, nonce_len)) return TEE_ERROR_BAD_PARAMETERS;
  // Tag lengths beyond a block are no tag length at all; the bound also
  // keeps the bit count from wrapping.
  if (tag_len_bytes > VX_AES_BLOCK_SIZE) return TEE_ERROR_BAD_PARAMETERS;
  TEE_Attribute attr;
  TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key, key_len);
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  TEE_Result res = vx_setup_key_op(__func__, TEE_TYPE_AES, key_len * 8, &attr,
                                   1, algorithm, mode, key_len * 8, &op, &obj);
  if (res != TEE_SUCCESS) return res;
  // The TEE takes the tag length in bits, so 16 bytes become 128. The AAD and payload lengths
  // matter to CCM, which needs them in advance; GCM ignores them.
  res =
      TEE_AEInit(op, nonce, nonce_len, tag_len_bytes * 8, aad_len, payload_len);
  if (res != TEE_SUCCESS) {
    VX_ERR("TEE_AEInit failed with code 0x%x", res);
    // The context does not hold the handles yet, so both have to be freed here.
    TEE_FreeOperation(op);
    TEE_FreeTransientObject(obj);
    return res;
  }
  vx_ctx_store(ctx, op, obj, algorithm, mode);
  return TEE_SUCCESS;
}

TEE_Result vx_ae_update(vx_crypto_ctx_t* ctx, const uint8_t* in, uint8_t* out,
                        uint32_t in_len, uint32_t* out_len, uint32_t aad) {
  if (ctx == nullptr || !vx_buf_ok(in, in_len) ||
      !vx_ctx_ready(ctx, TEE_OPERATION_AE, true))
    return TEE_ERROR_BAD_PARAMETERS;
  // This path leaves out alone and accepts a null out_len, which is why those two are checked only
  // after it.
  if (aad != 0) {
    // Additional data after payload is refused rather than passed on: the
    // TEE treats it as a fatal misuse.
    if (ctx->ae_data_started != 0) return TEE_ERROR_BAD_PARAMETERS;
    TEE_AEUpdateAAD(ctx->op, in, in_len);
    if (out_len != nullptr) *out_len = 0;
    return TEE_SUCCESS;
  }
  if (out_len == nullptr || !vx_buf_ok(out, *out_len))
    return TEE_ERROR_BAD_PARAMETERS;
  TEE_Result res = TEE_AEUpdate(ctx->op, in, in_len, out,
                                VxTeeLen(out_len).ptr());
  if (res != TEE_SUCCESS) {
    VX_ERR("TEE_AEUpdate failed with code 0x%x", res);
    return res;
  }
  // An empty payload piece does not count as a start, so additional data may still follow it.
  if (in_len != 0) ctx->ae_data_started = 1;
  return TEE_SUCCESS;
}

TEE_Result vx_ae_finish(vx_crypto_ctx_t* ctx, const uint8_t* in, uint8_t* out,
                        uint8_t* tag, uint32_t in_len, uint32_t* out_len,
                        uint32_t* tag_len) {
  if (ctx == nullptr || out_len == nullptr || tag_len == nullptr ||
      !vx_buf_ok(in, in_len) || !vx_buf_ok(out, *out_len) ||
      !vx_ctx_ready(ctx, TEE_OPERATION_AE, true))
    return TEE_ERROR_BAD_PARAMETERS;
  TEE_Result res;
  // tag_len changes its meaning with the mode: a decryption reads it as the length of the given
  // tag, an encryption as the room in tag, to be replaced by the length written.
  if (ctx->mode == VX_MODE_DECRYPT) {
    if (!vx_buf_ok(tag, *tag_len)) return TEE_ERROR_BAD_PARAMETERS;
    // The tag is compared only in this call, so plaintext from earlier vx_ae_update calls is
    // unverified until it succeeds.
    res = TEE_AEDecryptFinal(ctx->op, in, in_len, out, VxTeeLen(out_len).ptr(),
                             tag, *tag_len);
  } else {
    if (tag == nullptr) return TEE_ERROR_BAD_PARAMETERS;
    res = TEE_AEEncryptFinal(ctx->op, in, in_len, out, VxTeeLen(out_len).ptr(),
                             tag, VxTeeLen(tag_len).ptr());
  }
  if (res != TEE_SUCCESS) VX_ERR("TEE_AEFinal failed with code 0x%x", res);
  return res;
}
