#include <string.h>

#include "keymaster_ta/vx_crypto.h"

void vx_crypto_ctx_release(vx_crypto_ctx_t* ctx) {
  if (ctx == nullptr) return;
  if (ctx->op != TEE_HANDLE_NULL) TEE_FreeOperation(ctx->op);
  if (ctx->key != TEE_HANDLE_NULL) TEE_FreeTransientObject(ctx->key);
  memset(ctx, 0, sizeof(*ctx));
}

TEE_Result vx_set_sign_mode(vx_crypto_ctx_t* ctx, uint32_t mode) {
  if (ctx == nullptr || (mode != VX_SIGN_DIGEST && mode != VX_SIGN_RAW))
    return TEE_ERROR_BAD_PARAMETERS;
  ctx->sign_mode = mode;
  return TEE_SUCCESS;
}
