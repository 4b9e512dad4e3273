// Entry points and command dispatch of the keymaster TA.
#include "keymaster_ta/include/keymaster_ta.h"
#include "keymaster_ta/vx_km_handlers.h"
#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_ta_state.h"
#include "keymaster_ta/vx_trace.h"
#include "keymaster_ta/vx_tee.h"

// The TA dev kit builds without exceptions and RTTI; the host build of the
// TA must too (keymaster_ta/CMakeLists.txt), or code that the dev kit
// rejects would pass the host tests.
#if defined(__cpp_exceptions) || defined(__GXX_RTTI)
#error "keymaster_ta is built with -fno-exceptions -fno-rtti, as the TA dev kit builds it"
#endif

namespace {

typedef TEE_Result (*vx_handler_fn)(uint32_t, TEE_Param[TEE_NUM_PARAMS]);

// Keymaster INVALID_ARGUMENT (-21).
const TEE_Result kKmErrorInvalidArgument = static_cast<TEE_Result>(-21);

bool is_memref(uint32_t type) {
  return type == TEE_PARAM_TYPE_MEMREF_INPUT ||
         type == TEE_PARAM_TYPE_MEMREF_OUTPUT ||
         type == TEE_PARAM_TYPE_MEMREF_INOUT;
}

bool is_value(uint32_t type) {
  return type == TEE_PARAM_TYPE_VALUE_INPUT ||
         type == TEE_PARAM_TYPE_VALUE_OUTPUT ||
         type == TEE_PARAM_TYPE_VALUE_INOUT;
}

// Checks that each slot holds what the command reads from it, so that no
// value the client chose is ever taken for a buffer address. `kinds` has one
// letter per slot: 'M' memory reference, 'V' value, 'm' / 'v' the same or
// none, '-' unused (not looked at). Slots passed as none are cleared, so a
// handler sees an empty reference or zero values there. The direction of a
// reference is not checked.
bool params_fit(uint32_t cmd_id, const char kinds[5], uint32_t param_types,
                TEE_Param params[TEE_NUM_PARAMS]) {
  for (int i = 0; i < TEE_NUM_PARAMS; ++i) {
    const uint32_t type = TEE_PARAM_TYPE_GET(param_types, i);
    const char kind = kinds[i];
    bool ok = true;
    if (kind == 'M') {
      ok = is_memref(type);
    } else if (kind == 'V') {
      ok = is_value(type);
    } else if (kind == 'm' || kind == 'v') {
      if (type == TEE_PARAM_TYPE_NONE) {
        if (kind == 'm') {
          params[i].memref.buffer = nullptr;
          params[i].memref.size = 0;
        } else {
          params[i].value.a = 0;
          params[i].value.b = 0;
        }
      } else {
        ok = kind == 'm' ? is_memref(type) : is_value(type);
      }
    }
    if (!ok) {
      VX_ERR("cmd %u: parameter %d of types 0x%x is not a %s", cmd_id, i,
             param_types, (kind == 'M' || kind == 'm') ? "memref" : "value");
      return false;
    }
  }
  return true;
}

TEE_Result run(vx_handler_fn handler, uint32_t cmd_id, const char kinds[5],
               uint32_t param_types, TEE_Param params[TEE_NUM_PARAMS]) {
  if (!params_fit(cmd_id, kinds, param_types, params)) {
    // The AES update and finish commands answer in keymaster codes.
    if (cmd_id == KM_TA_CMD_AES_UPDATE || cmd_id == KM_TA_CMD_AES_FINISH)
      return kKmErrorInvalidArgument;
    return TEE_ERROR_BAD_PARAMETERS;
  }
  return handler(param_types, params);
}

#if !VX_TEE_HAS_ADD_ENTROPY
// The system pseudo-TA mixes the bytes into the RNG pool; they are copied
// into TA memory first, as a call to another TA takes its buffers from there.
void system_add_entropy(const void* buf, uint32_t len) {
  static const TEE_UUID kSystemPta = PTA_SYSTEM_UUID;
  void* copy = TEE_Malloc(len != 0 ? len : 1, TEE_MALLOC_FILL_ZERO);
  if (copy == nullptr) return;
  if (len != 0) TEE_MemMove(copy, buf, len);
  TEE_TASessionHandle sess = TEE_HANDLE_NULL;
  uint32_t origin = 0;
  TEE_Result res = TEE_OpenTASession(&kSystemPta, TEE_TIMEOUT_INFINITE, 0,
                                     nullptr, &sess, &origin);
  if (res == TEE_SUCCESS) {
    TEE_Param p[TEE_NUM_PARAMS] = {};
    p[0].memref.buffer = copy;
    p[0].memref.size = len;
    res = TEE_InvokeTACommand(
        sess, TEE_TIMEOUT_INFINITE, PTA_SYSTEM_ADD_RNG_ENTROPY,
        TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INPUT, TEE_PARAM_TYPE_NONE,
                        TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE),
        p, &origin);
    TEE_CloseTASession(sess);
  }
  if (res != TEE_SUCCESS) VX_ERR("system PTA entropy: 0x%x", res);
  vx_wipe(copy, len);
  TEE_Free(copy);
}
#endif

// Always succeeds; bytes that do not come as a memory reference are not
// bytes at all and are ignored.
TEE_Result add_entropy(uint32_t param_types, TEE_Param params[TEE_NUM_PARAMS]) {
  if (is_memref(TEE_PARAM_TYPE_GET(param_types, 0))) {
#if VX_TEE_HAS_ADD_ENTROPY
    (void)TEE_RandomAddEntropy(params[0].memref.buffer, params[0].memref.size);
#else
    system_add_entropy(params[0].memref.buffer,
                       static_cast<uint32_t>(params[0].memref.size));
#endif
  }
  return TEE_SUCCESS;
}

TEE_Result new_handle(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  params[2].value.a = vx_ta_next_handle();
  params[2].value.b = 0;
  return TEE_SUCCESS;
}

}  // namespace

TEE_Result TA_CreateEntryPoint(void) {
  vx_ta_instance_reset();
  return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void) {
  // Frees what the instance still holds (an unfinished operation).
  vx_ta_instance_reset();
}

TEE_Result TA_OpenSessionEntryPoint(uint32_t param_types,
                                    TEE_Param params[TEE_NUM_PARAMS],
                                    void** sess_ctx) {
  (void)sess_ctx;  // no per-session state
  const uint32_t expected =
      TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INPUT, TEE_PARAM_TYPE_NONE,
                      TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE);
  if (param_types != expected) return TEE_ERROR_BAD_PARAMETERS;
  const uint8_t rpmb = static_cast<uint8_t>(params[0].value.a & 0xFF);
  vx_ta_set_rpmb(rpmb);
  VX_INFO("Hello Vexora Keymaster! rpmb :%d\n", rpmb);
  return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void* sess_ctx) {
  (void)sess_ctx;
  // Keys kept for the next operations do not outlive the session that used
  // them (an operation still open keeps its own until it ends).
  vx_key_cache_clear();
  VX_INFO("Goodbye Vexora Keymaster!\n");
}

TEE_Result TA_InvokeCommandEntryPoint(void* sess_ctx, uint32_t cmd_id,
                                      uint32_t param_types,
                                      TEE_Param params[TEE_NUM_PARAMS]) {
  (void)sess_ctx;
  const uint32_t t = param_types;
  switch (cmd_id) {
    case KM_TA_CMD_GENERATE_KEY:
      return run(ta_cmd_generate_key, cmd_id, "MmV-", t, params);
    case KM_TA_CMD_IMPORT_KEY:
      return run(ta_cmd_import_key, cmd_id, "MVmM", t, params);
    case KM_TA_CMD_EXPORT_KEY:
      return run(ta_cmd_export_key, cmd_id, "VMM-", t, params);
    case KM_TA_CMD_PARSE_KEY_BLOB:
      return run(vx_tee_km_parseKeyBlob, cmd_id, "mm--", t, params);
    case KM_TA_CMD_ADD_ENTROPY:
      return run(add_entropy, cmd_id, "----", t, params);
    case KM_TA_CMD_NEW_HANDLE:
      return run(new_handle, cmd_id, "--V-", t, params);
    case KM_TA_CMD_AES_BEGIN:
      return run(vx_tee_km_aes_begin, cmd_id, "VMmV", t, params);
    case KM_TA_CMD_AES_UPDATE:
      return run(vx_tee_km_aes_update, cmd_id, "Vmm-", t, params);
    case KM_TA_CMD_AES_FINISH:
      return run(vx_tee_km_aes_finish, cmd_id, "V-mm", t, params);
    case KM_TA_CMD_HMAC_BEGIN:
      return run(vx_tee_km_hmac_begin, cmd_id, "MV--", t, params);
    case KM_TA_CMD_HMAC_UPDATE:
      return run(vx_tee_km_hmac_update, cmd_id, "m---", t, params);
    case KM_TA_CMD_HMAC_FINISH:
      return run(vx_tee_km_hmac_finish, cmd_id, "--MV", t, params);
    case KM_TA_CMD_RSA_BEGIN:
      return run(vx_tee_km_rsa_begin, cmd_id, "VVMV", t, params);
    case KM_TA_CMD_RSA_FINISH:
      return run(vx_tee_km_rsa_finish, cmd_id, "VVmm", t, params);
    case KM_TA_CMD_HASH_BEGIN:
      return run(vx_tee_km_hash_begin, cmd_id, "VV--", t, params);
    case KM_TA_CMD_HASH_UPDATE:
      return run(vx_tee_km_hash_update, cmd_id, "m---", t, params);
    case KM_TA_CMD_KEYMATERIAL_TO_RECORD:
      return run(vx_tee_km_Keymaterial2vxKey, cmd_id, "MVM-", t, params);
    case KM_TA_CMD_ECDSA_COMPUTE:
      return run(vx_tee_km_ecdsa_compute, cmd_id, "MVmm", t, params);
    case KM_TA_CMD_ECHASH_BEGIN:
      return run(vx_tee_km_echash_begin, cmd_id, "-V--", t, params);
    case KM_TA_CMD_ECHASH_UPDATE:
      return run(vx_tee_km_echash_update, cmd_id, "m---", t, params);
    case KM_TA_CMD_COMPUTE_HMAC:
      return run(vx_tee_km_compute_hmac, cmd_id, "mmMV", t, params);
    case KM_TA_CMD_X509_SIGN:
      return run(vx_tee_km_x509_sign, cmd_id, "mMV-", t, params);
    case KM_TA_CMD_ATTESTATION_KEY:
      return run(vx_tee_km_attestationkey, cmd_id, "VM--", t, params);
    case KM_TA_CMD_GET_CERT_CHAIN:
      return run(vx_tee_km_get_cert_chain, cmd_id, "Vmmm", t, params);
    case KM_TA_CMD_STORE_OBJECT:
      return run(vx_tee_km_uboot_loaddata, cmd_id, "Mm--", t, params);
    case KM_TA_CMD_READ_OBJECT:
      return run(vx_tee_km_uboot_readdata, cmd_id, "MM--", t, params);
    default:
      VX_ERR("Unknown cmd!");
      return TEE_ERROR_BAD_PARAMETERS;
  }
}
