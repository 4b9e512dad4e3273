// The operation context and the set-up shared by the crypto layer.

#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_crypto_internal.h"
#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_trace.h"

namespace {

void let_go_key(vx_crypto_ctx_t* ctx) {
  if (ctx->key == TEE_HANDLE_NULL) return;
  if (ctx->key_cached)
    vx_key_cache_release(ctx->key);
  else
    TEE_FreeTransientObject(ctx->key);
}

}  // namespace

void vx_crypto_ctx_release(vx_crypto_ctx_t* ctx) {
  if (ctx == nullptr) return;
  if (ctx->op != TEE_HANDLE_NULL) TEE_FreeOperation(ctx->op);
  let_go_key(ctx);
  // The buffered block may be plaintext.
  vx_wipe(ctx, sizeof(*ctx));
}

TEE_Result vx_set_sign_mode(vx_crypto_ctx_t* ctx, uint32_t mode) {
  if (ctx == nullptr || (mode != VX_SIGN_DIGEST && mode != VX_SIGN_RAW))
    return TEE_ERROR_BAD_PARAMETERS;
  // vx_ctx_store keeps this value but vx_crypto_ctx_release zeroes it, so it has to be set again
  // after a release.
  ctx->sign_mode = mode;
  return TEE_SUCCESS;
}

namespace {

// An operation for algorithm/mode with `obj` as its key, or the TEE's code
// (nothing is left allocated then).
TEE_Result keyed_operation(const char* func, TEE_ObjectHandle obj,
                           uint32_t algorithm, uint32_t mode, uint32_t op_bits,
                           TEE_OperationHandle* op) {
  TEE_OperationHandle oper = TEE_HANDLE_NULL;
  TEE_Result res = TEE_AllocateOperation(&oper, algorithm, mode, op_bits);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func, "TEE_AllocateOperation failed with code 0x%x", res);
    return res;
  }
  res = TEE_SetOperationKey(oper, obj);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func, "TEE_SetOperationKey failed with code 0x%x", res);
    TEE_FreeOperation(oper);
    return res;
  }
  *op = oper;
  return TEE_SUCCESS;
}

}  // namespace

TEE_Result vx_make_key_object(const char* func, uint32_t obj_type,
                              uint32_t obj_bits, const TEE_Attribute* attrs,
                              uint32_t attr_count, TEE_ObjectHandle* key) {
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  TEE_Result res = TEE_AllocateTransientObject(obj_type, obj_bits, &obj);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func, "TEE_AllocateTransientObject failed with code 0x%x", res);
    return res;
  }
  res = TEE_PopulateTransientObject(obj, attrs, attr_count);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(func, "TEE_PopulateTransientObject failed with code 0x%x", res);
    TEE_FreeTransientObject(obj);
    return res;
  }
  *key = obj;
  return TEE_SUCCESS;
}

TEE_Result vx_setup_key_op(const char* func, uint32_t obj_type,
                           uint32_t obj_bits, const TEE_Attribute* attrs,
                           uint32_t attr_count, uint32_t algorithm,
                           uint32_t mode, uint32_t op_bits,
                           TEE_OperationHandle* op, TEE_ObjectHandle* key) {
  *op = TEE_HANDLE_NULL;
  *key = TEE_HANDLE_NULL;
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  TEE_Result res =
      vx_make_key_object(func, obj_type, obj_bits, attrs, attr_count, &obj);
  if (res != TEE_SUCCESS) return res;
  res = keyed_operation(func, obj, algorithm, mode, op_bits, op);
  if (res != TEE_SUCCESS) {
    TEE_FreeTransientObject(obj);
    return res;
  }
  *key = obj;
  return TEE_SUCCESS;
}

TEE_Result vx_setup_cached_key_op(const char* func, uint32_t obj_type,
                                  uint32_t obj_bits,
                                  const TEE_Attribute* attrs,
                                  uint32_t attr_count, uint32_t algorithm,
                                  uint32_t mode, uint32_t op_bits,
                                  TEE_OperationHandle* op,
                                  TEE_ObjectHandle* key, bool* cached) {
  *op = TEE_HANDLE_NULL;
  *key = TEE_HANDLE_NULL;
  *cached = false;
  TEE_ObjectHandle obj = TEE_HANDLE_NULL;
  bool in_cache = false;
  TEE_Result res = vx_key_cache_get(func, obj_type, obj_bits, attrs,
                                    attr_count, &obj, &in_cache);
  if (res != TEE_SUCCESS) return res;
  res = keyed_operation(func, obj, algorithm, mode, op_bits, op);
  if (res != TEE_SUCCESS) {
    if (in_cache)
      vx_key_cache_release(obj);
    else
      TEE_FreeTransientObject(obj);
    return res;
  }
  *key = obj;
  *cached = in_cache;
  return TEE_SUCCESS;
}

void vx_ctx_store(vx_crypto_ctx_t* ctx, TEE_OperationHandle op,
                  TEE_ObjectHandle key, uint32_t algorithm, uint32_t mode,
                  bool key_cached) {
  if (ctx->op != TEE_HANDLE_NULL) TEE_FreeOperation(ctx->op);
  let_go_key(ctx);
  ctx->op = op;
  ctx->key = key;
  ctx->key_cached = key_cached ? 1 : 0;
  ctx->algorithm = algorithm;
  ctx->mode = mode;
  vx_wipe(ctx->pending, sizeof(ctx->pending));
  ctx->pending_len = 0;
  ctx->ae_data_started = 0;
}

bool vx_ctx_ready(const vx_crypto_ctx_t* ctx, uint32_t op_class,
                  bool need_key) {
  if (ctx == nullptr || ctx->op == TEE_HANDLE_NULL) return false;
  if (need_key && ctx->key == TEE_HANDLE_NULL) return false;
  TEE_OperationInfo info;
  TEE_GetOperationInfo(ctx->op, &info);
  // Asymmetric operations have no init step: the GP API never marks them
  // initialized, only their key as set.
  const bool single_stage = op_class == TEE_OPERATION_ASYMMETRIC_CIPHER ||
                            op_class == TEE_OPERATION_ASYMMETRIC_SIGNATURE;
  const uint32_t ready =
      single_stage ? TEE_HANDLE_FLAG_KEY_SET : TEE_HANDLE_FLAG_INITIALIZED;
  return info.operationClass == op_class && (info.handleState & ready) != 0;
}

uint32_t vx_digest_len(uint32_t d) {
  // Digit 4, as in TEE_ALG_HMAC_SHA256, gives 32 bytes. Digit 0 and digits above 6 give 0, which
  // callers treat as unsupported.
  static const uint32_t kLen[] = {0, 16, 20, 28, 32, 48, 64};
  return d <= 6 ? kLen[d] : 0;
}
