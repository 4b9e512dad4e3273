// Symmetric operations of the host TEE internal API over OpenSSL 3: block
// ciphers and AES-CTS, MACs (HMAC, AES-CMAC) and authenticated encryption
// (AES-GCM, AES-CCM).
//
// Streaming follows the API: block-mode updates hand out whole blocks and
// keep the rest. Two modes are buffered to the final call because OpenSSL
// runs them in one pass only: AES-CTS (TEE_CipherUpdate writes nothing) and
// AES-CCM (TEE_AEUpdate writes nothing; the final call returns all output).
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <string>
#include <vector>

#include "tee_objects.h"
#include "tee_operation.h"

namespace tee_host {
namespace {

// OpenSSL cipher and key for an AES/DES/DES3 operation. Single DES and
// two-key DES3 run as three-key DES3 (K,K,K and K1,K2,K1), which OpenSSL's
// default provider offers.
EVP_CIPHER* FetchCipher(const tee_operation* op, const char* mode, std::vector<uint8_t>* key) {
  // The caller owns the returned cipher and must free it. It is null when OpenSSL has no cipher of
  // that name, which callers test in their own condition chains. The key vector receives a plain
  // copy of the secret, so each caller wipes it once the context has taken the key.
  const std::vector<uint8_t>& secret = SecretOf(op);
  std::string name;
  if (op->key_type == TEE_TYPE_AES) {
    // The key size picks the cipher: a 16-byte secret with mode "CBC" gives "AES-128-CBC", a
    // 32-byte one "AES-256-CBC".
    name = "AES-" + std::to_string(secret.size() * 8) + "-" + mode;
    *key = secret;
  } else {
    name = std::string("DES-EDE3-") + mode;
    // With K in all three places, encrypt-decrypt-encrypt collapses to one DES encryption, because
    // the middle step undoes the first. The 8-byte secret is therefore appended three times to
    // fill the 24-byte key.
    if (secret.size() == 8) {
      key->clear();
      for (int i = 0; i < 3; ++i) key->insert(key->end(), secret.begin(), secret.end());
    } else if (secret.size() == 16) {
      *key = secret;
      // The first 8 bytes are repeated at the end, turning the 16 bytes K1,K2 into the 24 bytes
      // K1,K2,K1.
      key->insert(key->end(), secret.begin(), secret.begin() + 8);
    } else {
      *key = secret;
    }
  }
  return EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
}

// EVP_CipherUpdate over n bytes, in pieces that fit its int lengths.
TEE_Result CipherRun(EVP_CIPHER_CTX* ctx, const uint8_t* in, size_t n, uint8_t* out, int* outl) {
  // 2^30 fits an int, while a 32-bit length may not. An input of 2.5 GiB runs as pieces of 1, 1
  // and 0.5 GiB.
  constexpr size_t kPiece = size_t{1} << 30;
  size_t total = 0;
  while (n > 0) {
    size_t piece = n < kPiece ? n : kPiece;
    int got = 0;
    // Output continues at the running total rather than at the input offset, because the two drift
    // apart while a partial block is held back.
    if (EVP_CipherUpdate(ctx, out ? out + total : nullptr, &got, in, static_cast<int>(piece)) != 1)
      return TEE_ERROR_GENERIC;
    total += static_cast<size_t>(got);
    in += piece;
    n -= piece;
  }
  *outl = static_cast<int>(total);
  return TEE_SUCCESS;
}

}  // namespace
}  // namespace tee_host

using namespace tee_host;  // NOLINT: the C entry points below use it throughout

extern "C" {

// --- Symmetric ciphers -----------------------------------------------------

void TEE_CipherInit(TEE_OperationHandle operation, const void* IV, uint32_t IVLen) {
  tee_operation* op = CheckOp(operation);
  // A key must already be set on a cipher operation. The code below relies on TEE_Panic not
  // returning here.
  if (op->info.operationClass != TEE_OPERATION_CIPHER ||
      !(op->info.handleState & TEE_HANDLE_FLAG_KEY_SET)) {
    TEE_Panic(TEE_ERROR_BAD_STATE);
  }
  // Runs before op->cipher is assigned again, so that it acts on the previous run's state and not
  // on the new context.
  FreeState(op);
  // ECB is the one mode handled here without an IV; whatever the caller passes for it is ignored.
  // The kind is tested first, so the mode string is compared for block ciphers only.
  const bool ecb = op->alg_info.kind == Kind::kBlockCipher && strcmp(op->alg_info.mode, "ECB") == 0;
  // The IV is as long as the cipher's block: 16 bytes for AES, 8 for DES and DES3.
  const uint32_t iv_len = op->key_type == TEE_TYPE_AES ? 16 : 8;
  if (!ecb) {
    if (IVLen != iv_len || IV == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  }
  // AES-CTS only stores its IV here. Its context is built in TEE_CipherDoFinal, once all the input
  // is known, so op->cipher is not set up for this kind.
  if (op->alg_info.kind == Kind::kCts) {
    op->iv.assign(static_cast<const uint8_t*>(IV), static_cast<const uint8_t*>(IV) + IVLen);
  } else {
    std::vector<uint8_t> key;
    EVP_CIPHER* c = FetchCipher(op, op->alg_info.mode, &key);
    op->cipher = EVP_CIPHER_CTX_new();
    // Padding is turned off because the API works on whole blocks. With it on, encryption would
    // add a block at the end and decryption would hold back the last full block, and the output
    // sizes computed in TEE_CipherUpdate would no longer match.
    bool ok = c != nullptr && op->cipher != nullptr &&
              EVP_CipherInit_ex2(op->cipher, c, key.data(),
                                 ecb ? nullptr : static_cast<const unsigned char*>(IV),
                                 op->info.mode == TEE_MODE_ENCRYPT ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(op->cipher, 0) == 1;
    // The context keeps its own reference to the cipher and its own copy of the key, so both
    // locals can go now. This happens ahead of the check on ok, so the failure path releases and
    // wipes them too.
    EVP_CIPHER_free(c);
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) TEE_Panic(TEE_ERROR_GENERIC);
  }
  op->active = true;
  op->info.handleState |= TEE_HANDLE_FLAG_INITIALIZED;
}

TEE_Result TEE_CipherUpdate(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                            void* destData, uint32_t* destLen) {
  // Returns the whole blocks that the held-back bytes and the new input complete together. On
  // TEE_ERROR_SHORT_BUFFER nothing has been consumed, and the caller may repeat the call with the
  // same input and more room.
  tee_operation* op = CheckActive(operation, TEE_OPERATION_CIPHER);
  CheckBuffer(srcData, srcLen);
  if (destLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  const uint8_t* src = static_cast<const uint8_t*>(srcData);
  if (op->alg_info.kind == Kind::kCts) {
    op->buffered.insert(op->buffered.end(), src, src + srcLen);
    *destLen = 0;
    return TEE_SUCCESS;
  }
  uint64_t total = uint64_t{op->pending} + srcLen;
  // Rounds down to whole blocks. With 5 bytes pending, 11 new ones and a block of 16, total is 16
  // and need is 16; with 5 pending and 4 new, total is 9 and need is 0.
  uint32_t need = static_cast<uint32_t>(total - total % op->alg_info.block);
  if (*destLen < need) {
    *destLen = need;
    return TEE_ERROR_SHORT_BUFFER;
  }
  if (need != 0 && destData == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  int outl = 0;
  std::vector<uint8_t> tmp;
  uint8_t* out = static_cast<uint8_t*>(destData);
  // Only reached with need equal to 0, so the input merely joins the partial block in the context.
  if (out == nullptr) {  // nothing comes out; OpenSSL still wants a buffer
    tmp.resize(srcLen + op->alg_info.block);
    out = tmp.data();
  }
  if (CipherRun(op->cipher, src, srcLen, out, &outl) != TEE_SUCCESS) TEE_Panic(TEE_ERROR_GENERIC);
  // Mirrors how many bytes the OpenSSL context is holding. It must change only after the input was
  // really fed in, or later size calculations would drift from what OpenSSL returns.
  op->pending = static_cast<uint32_t>(total % op->alg_info.block);
  *destLen = static_cast<uint32_t>(outl);
  return TEE_SUCCESS;
}

TEE_Result TEE_CipherDoFinal(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                             void* destData, uint32_t* destLen) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_CIPHER);
  CheckBuffer(srcData, srcLen);
  if (destLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  const uint8_t* src = static_cast<const uint8_t*>(srcData);
  if (op->alg_info.kind == Kind::kCts) {
    // Ciphertext stealing keeps the length, so 17 bytes in give 17 bytes out. At least one full
    // block of 16 is required. Both early returns come before the new input is appended, so a
    // repeated call does not add it twice.
    uint64_t total = op->buffered.size() + uint64_t{srcLen};
    if (total < 16) return TEE_ERROR_BAD_PARAMETERS;
    if (*destLen < total) {
      *destLen = static_cast<uint32_t>(total);
      return TEE_ERROR_SHORT_BUFFER;
    }
    op->buffered.insert(op->buffered.end(), src, src + srcLen);
    std::vector<uint8_t> key;
    // For a 16-byte key the name becomes "AES-128-CBC-CTS".
    EVP_CIPHER* c = FetchCipher(op, "CBC-CTS", &key);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // A writable array is used because the parameter constructor takes a non-const char pointer.
    // The length 0 given with it tells OpenSSL to measure the string itself.
    char cs3[] = "CS3";  // the last two blocks always swapped
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_CIPHER_PARAM_CTS_MODE, cs3, 0),
        OSSL_PARAM_construct_end()};
    int outl = 0, fin = 0;
    // The whole message goes through one EVP_CipherUpdate, not CipherRun, since OpenSSL's CTS
    // ciphers accept a single update per message. The CTS variant is passed at initialisation so
    // that it is in force before any data arrives.
    bool ok = c != nullptr && ctx != nullptr &&
              EVP_CipherInit_ex2(ctx, c, key.data(), op->iv.data(),
                                 op->info.mode == TEE_MODE_ENCRYPT ? 1 : 0, params) == 1 &&
              EVP_CipherUpdate(ctx, static_cast<unsigned char*>(destData), &outl,
                               op->buffered.data(), static_cast<int>(op->buffered.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, static_cast<unsigned char*>(destData) + outl, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) TEE_Panic(TEE_ERROR_GENERIC);
    *destLen = static_cast<uint32_t>(outl + fin);
    FreeState(op);
    return TEE_SUCCESS;
  }
  // Held-back bytes and final input together must end on a block boundary: 4 pending bytes with no
  // new input give 4 % 16 = 4 and are refused. Neither that return nor the short-buffer one
  // touches the state, so the operation can still be continued.
  uint64_t total = uint64_t{op->pending} + srcLen;
  if (total % op->alg_info.block != 0) return TEE_ERROR_BAD_PARAMETERS;
  if (*destLen < total) {
    *destLen = static_cast<uint32_t>(total);
    return TEE_ERROR_SHORT_BUFFER;
  }
  if (total != 0 && destData == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  int outl = 0, fin = 0;
  uint8_t* out = static_cast<uint8_t*>(destData);
  // Stands in for a null destination, which is allowed here only when there is no output at all.
  // With padding off and whole blocks fed in, the final call has nothing left to write.
  uint8_t scratch[16];
  if (CipherRun(op->cipher, src, srcLen, out, &outl) != TEE_SUCCESS ||
      EVP_CipherFinal_ex(op->cipher, out ? out + outl : scratch, &fin) != 1) {
    TEE_Panic(TEE_ERROR_GENERIC);
  }
  *destLen = static_cast<uint32_t>(outl + fin);
  FreeState(op);
  return TEE_SUCCESS;
}

// --- MACs ------------------------------------------------------------------

void TEE_MACInit(TEE_OperationHandle operation, const void* IV, uint32_t IVLen) {
  // Neither HMAC nor CMAC takes an IV; one given is ignored.
  (void)IV;
  (void)IVLen;
  tee_operation* op = CheckOp(operation);
  if (op->info.operationClass != TEE_OPERATION_MAC ||
      !(op->info.handleState & TEE_HANDLE_FLAG_KEY_SET)) {
    TEE_Panic(TEE_ERROR_BAD_STATE);
  }
  // Must come before op->mac is overwritten below, for the same reason as in TEE_CipherInit.
  FreeState(op);
  const std::vector<uint8_t>& secret = SecretOf(op);
  const bool hmac = op->alg_info.kind == Kind::kHmac;
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, hmac ? "HMAC" : "CMAC", nullptr);
  // The MAC context holds its own reference to the algorithm, so the fetched one is released right
  // away. A failed fetch leaves op->mac null, which is caught before EVP_MAC_init.
  op->mac = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  EVP_MAC_free(mac);
  char name[32];
  if (hmac) {
    snprintf(name, sizeof(name), "%s", DigestName(op->alg_info.digest));
  } else {
    // CMAC is defined over a block cipher and OpenSSL wants it named in CBC form; a 16-byte key
    // gives "AES-128-CBC".
    snprintf(name, sizeof(name), "AES-%zu-CBC", secret.size() * 8);
  }
  // The parameter array points into name instead of copying it, so name has to stay unchanged
  // until EVP_MAC_init has read it.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(hmac ? OSSL_MAC_PARAM_DIGEST : OSSL_MAC_PARAM_CIPHER,
                                       name, 0),
      OSSL_PARAM_construct_end()};
  if (op->mac == nullptr || EVP_MAC_init(op->mac, secret.data(), secret.size(), params) != 1)
    TEE_Panic(TEE_ERROR_GENERIC);
  op->active = true;
  op->info.handleState |= TEE_HANDLE_FLAG_INITIALIZED;
}

void TEE_MACUpdate(TEE_OperationHandle operation, const void* chunk, uint32_t chunkSize) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_MAC);
  CheckBuffer(chunk, chunkSize);
  // An empty chunk changes nothing and may come with a null pointer, so OpenSSL is not called for
  // it.
  if (chunkSize != 0 &&
      EVP_MAC_update(op->mac, static_cast<const unsigned char*>(chunk), chunkSize) != 1) {
    TEE_Panic(TEE_ERROR_GENERIC);
  }
}

namespace {
// Finishes a MAC into out (at least EVP_MAX_MD_SIZE bytes); returns its
// length. The operation must be initialised again afterwards.
size_t MacFinish(tee_operation* op, const void* message, uint32_t messageLen, uint8_t* out) {
  CheckBuffer(message, messageLen);
  size_t n = 0;
  if ((messageLen != 0 &&
       EVP_MAC_update(op->mac, static_cast<const unsigned char*>(message), messageLen) != 1) ||
      EVP_MAC_final(op->mac, out, &n, EVP_MAX_MD_SIZE) != 1) {
    TEE_Panic(TEE_ERROR_GENERIC);
  }
  FreeState(op);
  return n;
}
}  // namespace

TEE_Result TEE_MACComputeFinal(TEE_OperationHandle operation, const void* message,
                               uint32_t messageLen, void* mac, uint32_t* macLen) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_MAC);
  if (macLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  // A missing or too small buffer only reports the needed size. The MAC is not finished yet, so
  // the caller can repeat the call with the same message part.
  if (*macLen < op->info.digestLength || mac == nullptr) {
    *macLen = op->info.digestLength;
    return TEE_ERROR_SHORT_BUFFER;
  }
  // MacFinish needs room for EVP_MAX_MD_SIZE bytes, while the caller's buffer may hold just the
  // digest, such as 32 bytes for HMAC-SHA-256. The result is therefore made here and copied.
  uint8_t out[EVP_MAX_MD_SIZE];
  size_t n = MacFinish(op, message, messageLen, out);
  memcpy(mac, out, n);
  *macLen = static_cast<uint32_t>(n);
  OPENSSL_cleanse(out, sizeof(out));
  return TEE_SUCCESS;
}

TEE_Result TEE_MACCompareFinal(TEE_OperationHandle operation, const void* message,
                               uint32_t messageLen, const void* mac, uint32_t macLen) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_MAC);
  CheckBuffer(mac, macLen);
  uint8_t out[EVP_MAX_MD_SIZE];
  size_t n = MacFinish(op, message, messageLen, out);
  // The length is compared first, so CRYPTO_memcmp reads no further than either buffer and a
  // shortened MAC is refused. CRYPTO_memcmp takes the same time wherever the bytes differ.
  bool same = n == macLen && CRYPTO_memcmp(out, mac, n) == 0;
  OPENSSL_cleanse(out, sizeof(out));
  return same ? TEE_SUCCESS : TEE_ERROR_MAC_INVALID;
}

// --- Authenticated encryption ----------------------------------------------

TEE_Result TEE_AEInit(TEE_OperationHandle operation, const void* nonce, uint32_t nonceLen,
                      uint32_t tagLen, uint32_t AADLen, uint32_t payloadLen) {
  tee_operation* op = CheckOp(operation);
  if (op->info.operationClass != TEE_OPERATION_AE ||
      !(op->info.handleState & TEE_HANDLE_FLAG_KEY_SET)) {
    TEE_Panic(TEE_ERROR_BAD_STATE);
  }
  CheckBuffer(nonce, nonceLen);
  FreeState(op);
  const bool gcm = op->alg_info.kind == Kind::kGcm;
  // Tag lengths are in bits. GCM takes 96 to 128 in steps of 8, CCM takes 32 to 128 in steps of
  // 16.
  bool tag_ok = gcm ? (tagLen == 128 || tagLen == 120 || tagLen == 112 || tagLen == 104 ||
                       tagLen == 96)
                    : (tagLen >= 32 && tagLen <= 128 && tagLen % 16 == 0);
  if (!tag_ok) return TEE_ERROR_NOT_SUPPORTED;
  // CCM shares 15 bytes between the nonce and its payload length field, so a nonce of 7 to 13
  // bytes leaves 8 to 2 bytes for the length. GCM accepts any nonce that is not empty.
  if (gcm ? nonceLen == 0 : (nonceLen < 7 || nonceLen > 13)) return TEE_ERROR_NOT_SUPPORTED;
  op->tag_bytes = tagLen / 8;
  // Both announced lengths matter for CCM, where AeFinal compares them with what was really
  // supplied. For GCM they are stored but not compared.
  op->aad_len = AADLen;
  op->payload_len = payloadLen;
  op->iv.assign(static_cast<const uint8_t*>(nonce), static_cast<const uint8_t*>(nonce) + nonceLen);
  if (gcm) {
    std::vector<uint8_t> key;
    EVP_CIPHER* c = FetchCipher(op, "GCM", &key);
    op->cipher = EVP_CIPHER_CTX_new();
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded, because the nonce is read with the length in force at that moment. The -1
    // keeps the direction set by the first call. CCM gets no context here; CcmRun builds one at
    // the end.
    bool ok = c != nullptr && op->cipher != nullptr &&
              EVP_CipherInit_ex2(op->cipher, c, nullptr, nullptr,
                                 op->info.mode == TEE_MODE_ENCRYPT ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(op->cipher, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonceLen),
                                  nullptr) == 1 &&
              EVP_CipherInit_ex2(op->cipher, nullptr, key.data(), op->iv.data(), -1, nullptr) == 1;
    EVP_CIPHER_free(c);
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) TEE_Panic(TEE_ERROR_GENERIC);
  }
  op->active = true;
  op->info.handleState |= TEE_HANDLE_FLAG_INITIALIZED;
  return TEE_SUCCESS;
}

void TEE_AEUpdateAAD(TEE_OperationHandle operation, const void* AADdata, uint32_t AADdataLen) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_AE);
  CheckBuffer(AADdata, AADdataLen);
  // All AAD has to precede the payload. This is tested before the empty-input return, so even an
  // empty call panics once payload has been supplied.
  if (op->payload_started) TEE_Panic(TEE_ERROR_BAD_STATE);
  const uint8_t* p = static_cast<const uint8_t*>(AADdata);
  if (AADdataLen == 0) return;
  if (op->alg_info.kind == Kind::kCcm) {
    // CCM needs the total payload length before it can take AAD, so the bytes wait here for
    // CcmRun.
    op->aad.insert(op->aad.end(), p, p + AADdataLen);
    return;
  }
  int outl = 0;
  // A null output pointer is how OpenSSL is told that the input is AAD and not payload.
  if (EVP_CipherUpdate(op->cipher, nullptr, &outl, p, static_cast<int>(AADdataLen)) != 1)
    TEE_Panic(TEE_ERROR_GENERIC);
}

TEE_Result TEE_AEUpdate(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                        void* destData, uint32_t* destLen) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_AE);
  CheckBuffer(srcData, srcLen);
  if (destLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  const uint8_t* src = static_cast<const uint8_t*>(srcData);
  if (op->alg_info.kind == Kind::kCcm) {
    // An empty update does not count as payload, so AAD may still follow it.
    op->payload_started = srcLen != 0 || op->payload_started;
    op->buffered.insert(op->buffered.end(), src, src + srcLen);
    *destLen = 0;
    return TEE_SUCCESS;
  }
  // GCM produces one byte for each input byte, so 5 bytes in need exactly 5 bytes of room. When
  // decrypting, what is handed out here is not authenticated until TEE_AEDecryptFinal succeeds.
  if (*destLen < srcLen) {
    *destLen = srcLen;
    return TEE_ERROR_SHORT_BUFFER;
  }
  if (srcLen != 0 && destData == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  op->payload_started = op->payload_started || srcLen != 0;
  int outl = 0;
  if (CipherRun(op->cipher, src, srcLen, static_cast<uint8_t*>(destData), &outl) != TEE_SUCCESS)
    TEE_Panic(TEE_ERROR_GENERIC);
  *destLen = static_cast<uint32_t>(outl);
  return TEE_SUCCESS;
}

namespace {

// CCM in one pass over the buffered AAD and payload; for decryption `tag`
// is checked, for encryption it receives the tag.
TEE_Result CcmRun(tee_operation* op, uint8_t* out, uint8_t* tag, const void* tag_in) {
  const bool enc = op->info.mode == TEE_MODE_ENCRYPT;
  std::vector<uint8_t> key;
  EVP_CIPHER* c = FetchCipher(op, "CCM", &key);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int outl = 0;
  // OpenSSL gives null pointers a special meaning in CCM updates, such as announcing a length. An
  // empty payload therefore still needs real addresses on both sides, and this byte supplies them.
  std::vector<uint8_t> dummy(1);
  // CCM fixes this order. Nonce and tag length come before the key and nonce are loaded, since
  // they shape the first block; the total payload length, passed with null buffers, must come
  // before the AAD. For encryption the tag pointer is null and only its length is set; for
  // decryption the expected tag goes in here.
  bool ok = c != nullptr && ctx != nullptr &&
            EVP_CipherInit_ex2(ctx, c, nullptr, nullptr, enc ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(op->iv.size()),
                                nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(op->tag_bytes),
                                enc ? nullptr : const_cast<void*>(tag_in)) == 1 &&
            EVP_CipherInit_ex2(ctx, nullptr, key.data(), op->iv.data(), -1, nullptr) == 1 &&
            EVP_CipherUpdate(ctx, nullptr, &outl, nullptr, static_cast<int>(op->buffered.size())) == 1 &&
            (op->aad.empty() || EVP_CipherUpdate(ctx, nullptr, &outl, op->aad.data(),
                                                 static_cast<int>(op->aad.size())) == 1);
  TEE_Result res = ok ? TEE_SUCCESS : TEE_ERROR_GENERIC;
  if (ok) {
    // This single call handles the whole payload, and in decryption also checks the tag, so no
    // final call follows.
    int r = EVP_CipherUpdate(ctx, out ? out : dummy.data(), &outl,
                             op->buffered.empty() ? dummy.data() : op->buffered.data(),
                             static_cast<int>(op->buffered.size()));
    if (r != 1) {
      res = enc ? TEE_ERROR_GENERIC : TEE_ERROR_MAC_INVALID;
    } else if (enc && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG,
                                          static_cast<int>(op->tag_bytes), tag) != 1) {
      res = TEE_ERROR_GENERIC;
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  OPENSSL_cleanse(key.data(), key.size());
  // A refused tag leaves entries in the thread's OpenSSL error queue, which would otherwise
  // surface in a later, unrelated call.
  ERR_clear_error();
  return res;
}

// Common end of both directions. Encryption uses tag_out and tag_cap, decryption uses tag_in and
// tag_in_len, and the unused pair is null or zero. Short-buffer returns leave the operation
// usable; the later returns free its state.
TEE_Result AeFinal(TEE_OperationHandle operation, bool encrypt, const void* srcData,
                   uint32_t srcLen, void* destData, uint32_t* destLen, void* tag_out,
                   uint32_t* tag_cap, const void* tag_in, uint32_t tag_in_len) {
  tee_operation* op = CheckActive(operation, TEE_OPERATION_AE);
  if ((op->info.mode == TEE_MODE_ENCRYPT) != encrypt) TEE_Panic(TEE_ERROR_BAD_STATE);
  CheckBuffer(srcData, srcLen);
  if (destLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  const uint8_t* src = static_cast<const uint8_t*>(srcData);
  const bool ccm = op->alg_info.kind == Kind::kCcm;
  // CCM returns the whole message now, GCM just the part given in this call. After an update of 5
  // bytes and a final one of 11, CCM needs 16 bytes of room and GCM 11.
  uint64_t out_need = ccm ? op->buffered.size() + uint64_t{srcLen} : srcLen;
  if (*destLen < out_need) {
    *destLen = static_cast<uint32_t>(out_need);
    return TEE_ERROR_SHORT_BUFFER;
  }
  if (encrypt && *tag_cap < op->tag_bytes) {
    *tag_cap = op->tag_bytes;
    return TEE_ERROR_SHORT_BUFFER;
  }
  if (out_need != 0 && destData == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  if (!encrypt) CheckBuffer(tag_in, tag_in_len);
  // A tag of another length than the one set in TEE_AEInit cannot match, so it counts as a failed
  // check and ends the run before any plaintext is written.
  if (!encrypt && tag_in_len != op->tag_bytes) {
    FreeState(op);
    return TEE_ERROR_MAC_INVALID;
  }
  uint8_t* out = static_cast<uint8_t*>(destData);
  TEE_Result res;
  int outl = 0;
  if (ccm) {
    op->buffered.insert(op->buffered.end(), src, src + srcLen);
    // The collected payload and AAD must have exactly the lengths announced to TEE_AEInit.
    if (op->buffered.size() != op->payload_len || op->aad.size() != op->aad_len) {
      FreeState(op);
      return TEE_ERROR_BAD_PARAMETERS;
    }
    res = CcmRun(op, out, static_cast<uint8_t*>(tag_out), tag_in);
    // Set even when CcmRun failed, so that the wipe below covers the full payload area. It has to
    // be read before FreeState.
    outl = static_cast<int>(op->buffered.size());
  } else {
    int fin = 0;
    uint8_t scratch[16];
    if (CipherRun(op->cipher, src, srcLen, out, &outl) != TEE_SUCCESS)
      TEE_Panic(TEE_ERROR_GENERIC);
    if (!encrypt) {
      // The expected tag must be in the context before EVP_CipherFinal_ex, which does the
      // comparison.
      EVP_CIPHER_CTX_ctrl(op->cipher, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag_in_len),
                          const_cast<void*>(tag_in));
    }
    int r = EVP_CipherFinal_ex(op->cipher, out ? out + outl : scratch, &fin);
    outl += fin;
    res = r == 1 ? TEE_SUCCESS : (encrypt ? TEE_ERROR_GENERIC : TEE_ERROR_MAC_INVALID);
    // The tag exists only once the final call has completed, so it is fetched after it.
    if (res == TEE_SUCCESS && encrypt &&
        EVP_CIPHER_CTX_ctrl(op->cipher, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(op->tag_bytes),
                            tag_out) != 1) {
      res = TEE_ERROR_GENERIC;
    }
    ERR_clear_error();
  }
  if (res == TEE_SUCCESS) {
    *destLen = static_cast<uint32_t>(outl);
    if (encrypt) *tag_cap = op->tag_bytes;
  } else if (out != nullptr && outl > 0) {
    OPENSSL_cleanse(out, static_cast<size_t>(outl));  // unauthenticated plaintext
  }
  FreeState(op);
  return res;
}

}  // namespace

TEE_Result TEE_AEEncryptFinal(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                              void* destData, uint32_t* destLen, void* tag, uint32_t* tagLen) {
  // Checked here because AeFinal reads through this pointer when encrypting.
  if (tagLen == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
  return AeFinal(operation, true, srcData, srcLen, destData, destLen, tag, tagLen, nullptr, 0);
}

TEE_Result TEE_AEDecryptFinal(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                              void* destData, uint32_t* destLen, const void* tag,
                              uint32_t tagLen) {
  // The null tag output and capacity are fine, as AeFinal touches them only when encrypting.
  return AeFinal(operation, false, srcData, srcLen, destData, destLen, nullptr, nullptr, tag,
                 tagLen);
}

}  // extern "C"
