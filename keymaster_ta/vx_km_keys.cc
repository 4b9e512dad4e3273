// Key generation, import, export and conversion to key records (commands
// 101, 102, 103, 130).
//
// Generated and re-encoded private keys leave the TA as PKCS#1 RSAPrivateKey
// or SEC1 ECPrivateKey DER; the protection hooks run at their fixed points
// but leave the records as they are (see vx_key_protect.h).
//
// Memory references are used only within their sizes: copies stop at the
// end of the shorter reference, and a reference that must hold a key record
// (commands 102 and 130) is refused with TEE_ERROR_SHORT_BUFFER when it is
// smaller than the record. Records are decoded in TA memory and copied out,
// so a client buffer's alignment does not matter.

#include "keymaster_ta/vx_crypto.h"
#include "keymaster_ta/vx_key_codec.h"
#include "keymaster_ta/vx_key_protect.h"
#include "keymaster_ta/vx_km_common.h"
#include "keymaster_ta/vx_km_handlers.h"
#include "keymaster_ta/vx_km_key_steps.h"
#include "keymaster_ta/vx_libc.h"
#include "keymaster_ta/vx_trace.h"

namespace {

// Bounds the plain copies to the shorter of two references: for sizes 48 and 32 it gives 32, so
// neither the read nor the write runs past its buffer.
uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// A client reference that is to receive a record of `need` bytes.
bool record_fits(const TEE_Param& p, uint32_t need, const char* func) {
  // Looks at the size alone, so callers test the buffer for null first. A reference larger than
  // the record passes, and only the record's own bytes are later written into it.
  if (p.memref.size >= need) return true;
  VX_ERR_IN(func,
                   "key record needs %u bytes, reference holds %u", need,
                   p.memref.size);
  return false;
}

// Generates an RSA key of p0.size bits into scratch (capacity cap); *len
// receives the DER length.
TEE_Result generate_rsa(uint32_t bits, uint32_t exponent, uint8_t* scratch,
                        uint32_t cap, uint32_t* len) {
  // The trace name is that of the command handler, so messages from this helper appear under the
  // command the client called.
  static const char kFunc[] = "ta_cmd_generate_key";
  vx_rsa_key_t* key = static_cast<vx_rsa_key_t*>(
      TEE_Malloc(sizeof(vx_rsa_key_t), TEE_MALLOC_FILL_ZERO));
  if (key == nullptr) {
    VX_ERR_IN(kFunc, "Malloc rsa_key memory FAILED!");
    return TEE_ERROR_OUT_OF_MEMORY;
  }
  // The generator takes the modulus size in bytes: 2048 bits become 256.
  TEE_Result res = vx_gen_rsa_key(key, bits / 8, exponent);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(kFunc, "generate rsa key FAILED! return value: 0x%x", res);
    goto out;
  }
  // The hook has to run between generation and encoding, because the encoder reads whatever the
  // record holds at that point.
  res = encryption_rsa_key(key);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(kFunc, "encryption_rsa_key FAILED! return value: 0x%x", res);
    goto out;
  }
  *len = cap;
  // The length works in both directions: it goes in as the capacity of scratch and comes back as
  // the number of DER bytes written.
  res = vx_rsa_prikey_encode(scratch, len, key);
  if (res != TEE_SUCCESS)
    VX_ERR_IN(kFunc, "rsa_prikey_encode FAILED! return value: 0x%x", res);
// Success falls through to this label too, so the private key in the record is wiped before its
// memory returns to the heap, whichever step ended the work.
out:
  vx_wipe(key, sizeof(*key));
  TEE_Free(key);
  return res;
}

// EC counterpart of generate_rsa, with the same order of generate, protect, encode and wipe. The
// caller's curve number is first mapped by get_ecdsa_curve. A negative result means there is no
// such curve and is refused before anything is allocated, which is why that return needs no
// cleanup.
TEE_Result generate_ec(uint32_t bits, uint32_t km_curve, uint8_t* scratch,
                       uint32_t cap, uint32_t* len) {
  static const char kFunc[] = "ta_cmd_generate_key";
  const int32_t curve = get_ecdsa_curve(km_curve);
  if (curve < 0) return TEE_ERROR_BAD_PARAMETERS;
  vx_ec_key_t* key = static_cast<vx_ec_key_t*>(
      TEE_Malloc(sizeof(vx_ec_key_t), TEE_MALLOC_FILL_ZERO));
  if (key == nullptr) {
    VX_ERR_IN(kFunc, "Malloc rsa_key memory FAILED!");
    return TEE_ERROR_OUT_OF_MEMORY;
  }
  // The cast to unsigned cannot change the value, since negative curves have already been turned
  // away.
  TEE_Result res = vx_gen_ec_key(key, bits, static_cast<uint32_t>(curve));
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(kFunc, "vx_gen_ec_key FAILED! return value: 0x%x", res);
    goto out;
  }
  res = encryption_ec_key(key);
  if (res != TEE_SUCCESS) {
    VX_ERR_IN(kFunc, "encryption_ec_key FAILED! return value: 0x%x", res);
    goto out;
  }
  *len = cap;
  res = vx_ec_prikey_encode(scratch, len, key);
  if (res != TEE_SUCCESS)
    VX_ERR_IN(kFunc, "vx_ec_prikey_encode FAILED! return value: 0x%x", res);
out:
  vx_wipe(key, sizeof(*key));
  TEE_Free(key);
  return res;
}

// These casts give the untyped record its type back. They hold only if the record was allocated
// with the record_size of the same KeySteps whose function is called; mixing the RSA table with an
// EC record would compile and corrupt memory.
vx_rsa_key_t* rsa(void* k) { return static_cast<vx_rsa_key_t*>(k); }
const vx_rsa_key_t* rsa(const void* k) {
  return static_cast<const vx_rsa_key_t*>(k);
}
vx_ec_key_t* ec(void* k) { return static_cast<vx_ec_key_t*>(k); }
const vx_ec_key_t* ec(const void* k) {
  return static_cast<const vx_ec_key_t*>(k);
}

// The initialisers are matched to the fields of KeySteps by position. Neighbours such as the two
// decoders or the two encoders share one signature, so swapping them would still compile. The
// lambdas capture nothing, which lets them convert to plain function pointers. Each text is used
// as a format string with the result as its one argument and must keep exactly one %x.
const KeySteps kRsaSteps = {
    "rsa",
    sizeof(vx_rsa_key_t),
    [](const uint8_t* d, uint32_t n, void* k) {
      return vx_rsa_pkcs8_decode(d, n, rsa(k));
    },
    [](const uint8_t* d, uint32_t n, void* k) {
      return vx_rsa_prikey_decode(d, n, rsa(k));
    },
    [](void* k) { return encryption_rsa_key(rsa(k)); },
    [](void* k) { return decrypt_rsa_pubkey(rsa(k)); },
    [](uint8_t* o, uint32_t* n, const void* k) {
      return vx_rsa_prikey_encode(o, n, rsa(k));
    },
    [](uint8_t* o, uint32_t* n, const void* k) {
      return vx_rsa_x509_encode(o, n, rsa(k));
    },
    "---vx_rsa_pkcs8_decode---FAILED! return value: 0x%x",
    "---encryption_rsa_key---FAILED! return value: 0x%x",
    "vx_rsa_prikey_encode FAILED! return value: 0x%x",
    "export_key---vx_rsa_pkcs8_decode---FAILED! return value: 0x%x",
    "decrypt_rsa_pubkey---FAILED! return value: 0x%x",
    "export_key---vx_rsa_pubkey_encode---FAILED! return value: 0x%x",
};

// Same field order as kRsaSteps. A change to KeySteps has to be made in both tables.
const KeySteps kEcSteps = {
    "ec",
    sizeof(vx_ec_key_t),
    [](const uint8_t* d, uint32_t n, void* k) {
      return vx_ec_pkcs8_decode(d, n, ec(k));
    },
    [](const uint8_t* d, uint32_t n, void* k) {
      return vx_ec_prikey_decode(d, n, ec(k));
    },
    [](void* k) { return encryption_ec_key(ec(k)); },
    [](void* k) { return decrypt_ec_pubkey(ec(k)); },
    [](uint8_t* o, uint32_t* n, const void* k) {
      return vx_ec_prikey_encode(o, n, ec(k));
    },
    [](uint8_t* o, uint32_t* n, const void* k) {
      return vx_ec_pubkey_encode(o, n, ec(k));
    },
    "---vx_ec_pkcs8_decode---FAILED! return value: 0x%x",
    "---encryption_ec_key---FAILED! return value: 0x%x",
    "vx_ec_prikey_encode FAILED! return value: 0x%x",
    "export_key---vx__ec_pkcs8_decode---   FAILED! return value: 0x%x",
    "decrypt_ec_pubkey---   FAILED! return value: 0x%x",
    "export_key---vx_ec_pubkey_encode---FAILED! return value: 0x%x",
};

}  // namespace

// The tables are static, so the caller never frees the result. What null means is up to each
// handler: import copies the key raw, export fails with TEE_ERROR_CORRUPT_OBJECT, and the
// conversion to a record succeeds without doing anything.
const KeySteps* vx_km_key_steps(uint32_t algorithm) {
  if (algorithm == KM_ALGORITHM_RSA) return &kRsaSteps;
  if (algorithm == KM_ALGORITHM_EC) return &kEcSteps;
  return nullptr;
}

// The caller owns the record and must wipe record_size bytes before freeing it. The zero fill
// matters because import and conversion copy the whole record to the client: bytes the decoder
// leaves unset go out as zeros, not as old heap contents.
void* vx_km_new_record(const KeySteps& steps, const char* func) {
  void* record = TEE_Malloc(steps.record_size, TEE_MALLOC_FILL_ZERO);
  if (record == nullptr)
    VX_ERR_IN(func,
                     "Malloc key record memory FAILED!");
  return record;
}

// The size of p0 has two roles: it is the room for the result and also the key size asked for. The
// key is built in scratch and copied out only on success, so a failure leaves both p0's buffer and
// its size as they were.
TEE_Result ta_cmd_generate_key(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  const uint32_t cap = params[0].memref.size;
  uint8_t* out = static_cast<uint8_t*>(params[0].memref.buffer);
  // Only the low byte selects the algorithm: 0x0103 is handled as 3, EC.
  const uint32_t algorithm = params[2].value.a & 0xFF;
  if (out == nullptr && cap != 0) return TEE_ERROR_BAD_PARAMETERS;
  uint8_t* scratch =
      static_cast<uint8_t*>(TEE_Malloc(cap, TEE_MALLOC_FILL_ZERO));
  if (scratch == nullptr) {
    VX_ERR("Malloc scratch memory FAILED!");
    return TEE_ERROR_OUT_OF_MEMORY;
  }
  // Both variables are set up before the first goto, as C++ does not allow a jump past an
  // initialised variable in the same scope.
  TEE_Result res = TEE_SUCCESS;
  uint32_t len = 0;
  if (params[1].memref.size != 0) {
    // A key the client already has is handed back unchanged. Only what the
    // given key holds is copied; p0.size reports how much that was.
    if (params[1].memref.buffer == nullptr) {
      res = TEE_ERROR_BAD_PARAMETERS;
      goto out;
    }
    // With room for 32 bytes and a given key of 48, 32 are copied and reported; with a given key
    // of 16, 16 are.
    len = min_u32(cap, params[1].memref.size);
    if (len != 0) {
      // Going through scratch keeps both memcpy calls valid even if the client's two references
      // overlap.
      memcpy(scratch, params[1].memref.buffer, len);
      memcpy(out, scratch, len);
    }
    params[0].memref.size = len;
    goto out;
  }
  // For RSA and EC the size counts bits, so a p0 of 2048 bytes asks for a 2048-bit RSA key, and
  // value.b carries the exponent or the curve. For AES and HMAC it counts bytes: a p0 of 16 bytes
  // is filled with a 16-byte key.
  switch (algorithm) {
    case KM_ALGORITHM_RSA:
      res = generate_rsa(cap, params[2].value.b, scratch, cap, &len);
      break;
    case KM_ALGORITHM_EC:
      res = generate_ec(cap, params[2].value.b, scratch, cap, &len);
      break;
    case KM_ALGORITHM_AES:
    case KM_ALGORITHM_HMAC:
      TEE_GenerateRandom(scratch, cap);
      len = cap;
      break;
    default:
      VX_ERR("ta_cmd_generate_key key type error ==:%d \n", params[2].value.a);
      res = TEE_ERROR_CORRUPT_OBJECT;
      break;
  }
  if (res == TEE_SUCCESS) {
    // The buffer may be null when its size is zero, and memcpy must not be given a null pointer
    // even for no bytes.
    if (len != 0) memcpy(out, scratch, len);
    params[0].memref.size = len;
  }
out:
  // Wipes the full capacity, not just len, because a failed step may have left part of a key
  // behind.
  vx_wipe(scratch, cap);
  TEE_Free(scratch);
  return res;
}

// Takes a private key in p0, the algorithm in p1.b, a workspace for the record in p2 and the
// output in p3. RSA and EC keys pass through decode, protect and encode; for any other algorithm
// the workspace is not used at all.
TEE_Result ta_cmd_import_key(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  const uint8_t* in = static_cast<const uint8_t*>(params[0].memref.buffer);
  const uint32_t in_len = params[0].memref.size;
  uint8_t* out = static_cast<uint8_t*>(params[3].memref.buffer);
  // A null buffer is accepted only together with size zero, for the input and the output alike.
  if (!(in != nullptr || in_len == 0) ||
      !(out != nullptr || params[3].memref.size == 0))
    return TEE_ERROR_BAD_PARAMETERS;
  const KeySteps* steps = vx_km_key_steps(params[1].value.b);
  if (steps == nullptr) {
    // A raw (symmetric) key is copied as it is, as far as both references
    // reach; p3.size reports how much that was.
    const uint32_t n = min_u32(params[3].memref.size, in_len);
    // memmove, because the input and output references may overlap.
    if (n != 0) memmove(out, in, n);
    params[3].memref.size = n;
    return TEE_SUCCESS;
  }
  // A missing workspace gives the same result as one that is too small. The null test comes first,
  // so the size is traced only for a real buffer.
  if (params[2].memref.buffer == nullptr ||
      !record_fits(params[2], steps->record_size, __func__))
    return TEE_ERROR_SHORT_BUFFER;
  void* record = vx_km_new_record(*steps, __func__);
  if (record == nullptr) return TEE_ERROR_OUT_OF_MEMORY;
  uint32_t len = params[3].memref.size;
  // Each step runs only if the one before it succeeded, and res keeps the result of the last one
  // run. The workspace and p3.size are written only after all three succeed, though the encoder
  // works directly in p3's buffer.
  TEE_Result res = steps->pkcs8_decode(in, in_len, record);
  if (res != TEE_SUCCESS) {
    VX_ERR(steps->import_decode_failed, res);
  } else if ((res = steps->protect(record)) != TEE_SUCCESS) {
    VX_ERR(steps->import_protect_failed, res);
  } else if ((res = steps->prikey_encode(out, &len, record)) != TEE_SUCCESS) {
    VX_ERR(steps->import_encode_failed, res);
  } else {
    // The workspace receives the decoded record, as the client expects.
    memcpy(params[2].memref.buffer, record, steps->record_size);
    params[3].memref.size = len;
  }
  vx_wipe(record, steps->record_size);
  TEE_Free(record);
  return res;
}

// Reads a private key from p1 and writes its public half to p2. The size of p2 changes only on
// success.
TEE_Result ta_cmd_export_key(uint32_t, TEE_Param params[TEE_NUM_PARAMS]) {
  const uint32_t algorithm = params[0].value.a;
  const uint8_t* in = static_cast<const uint8_t*>(params[1].memref.buffer);
  const uint32_t in_len = params[1].memref.size;
  uint8_t* out = static_cast<uint8_t*>(params[2].memref.buffer);
  uint32_t len = params[2].memref.size;
  const KeySteps* steps = vx_km_key_steps(algorithm);
  if (steps == nullptr) {
    VX_ERR("ta_cmd_export_key: algorithm type error  ==:%d\n", algorithm);
    return TEE_ERROR_CORRUPT_OBJECT;
  }
  // Stricter than import on the input: a null buffer is refused even when its size is zero.
  if (in == nullptr || (out == nullptr && len != 0))
    return TEE_ERROR_BAD_PARAMETERS;
  void* record = vx_km_new_record(*steps, __func__);
  if (record == nullptr) return TEE_ERROR_OUT_OF_MEMORY;
  // PKCS#8 or the algorithm's own private-key form.
  TEE_Result res = steps->pkcs8_decode(in, in_len, record);
  // Only a format mismatch leads to the second decoder; any other error from the first is final.
  // This form is also what the import and generate commands write, so their output can be
  // exported. If both decoders fail, the second one's result is returned.
  if (res == TEE_ERROR_BAD_FORMAT) res = steps->prikey_decode(in, in_len, record);
  if (res != TEE_SUCCESS) {
    VX_ERR(steps->export_decode_failed, res);
  } else if ((res = steps->pubkey_hook(record)) != TEE_SUCCESS) {
    VX_ERR(steps->export_hook_failed, res);
  } else if ((res = steps->pubkey_encode(out, &len, record)) != TEE_SUCCESS) {
    VX_ERR(steps->export_encode_failed, res);
  } else {
    params[2].memref.size = len;
  }
  vx_wipe(record, steps->record_size);
  TEE_Free(record);
  return res;
}

// Decodes a PKCS#8 key from p0 into a record in p2, with neither a protection hook nor an encoder
// in between. The size of p2 is never changed, so a client with a larger buffer has to know the
// record's length itself.
TEE_Result vx_tee_km_Keymaterial2vxKey(uint32_t,
                                       TEE_Param params[TEE_NUM_PARAMS]) {
  const KeySteps* steps = vx_km_key_steps(params[1].value.b);
  if (steps == nullptr) return TEE_SUCCESS;  // nothing to convert
  const uint8_t* in = static_cast<const uint8_t*>(params[0].memref.buffer);
  if (in == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  if (params[2].memref.buffer == nullptr ||
      !record_fits(params[2], steps->record_size, __func__))
    return TEE_ERROR_SHORT_BUFFER;
  void* record = vx_km_new_record(*steps, __func__);
  if (record == nullptr) return TEE_ERROR_OUT_OF_MEMORY;
  TEE_Result res = steps->pkcs8_decode(in, params[0].memref.size, record);
  // The record is the client's handle on the key for command 125; its
  // layout is the wire layout of vx_key_records.h.
  if (res == TEE_SUCCESS)
    memcpy(params[2].memref.buffer, record, steps->record_size);
  else
    VX_ERR(steps->import_decode_failed, res);
  // Only the TA's working copy is erased here; the record already copied to p2 stays for the
  // client to pass on.
  vx_wipe(record, steps->record_size);
  TEE_Free(record);
  return res;
}
