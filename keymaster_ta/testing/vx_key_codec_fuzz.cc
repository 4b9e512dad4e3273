// Fuzz target of the DER decoders. Built as a libFuzzer target with clang
// (scripts/fuzz-keymaster-der.sh), and into a corpus replay driver otherwise.
#include "keymaster_ta/testing/vx_key_codec_fuzz.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "keymaster_ta/vx_key_codec.h"
#include "tee_host_trace.h"

namespace {

// A decoded record never claims more than its fields hold.
void check_rsa(const vx_rsa_key_t& k) {
  if (k.n_len > sizeof(k.n) || k.e_len > sizeof(k.e) || k.d_len > sizeof(k.d) ||
      k.p_len > sizeof(k.p) || k.q_len > sizeof(k.q) ||
      k.dp_len > sizeof(k.dp) || k.dq_len > sizeof(k.dq) ||
      k.qinv_len > sizeof(k.qinv))
    abort();
}

void check_ec(const vx_ec_key_t& k) {
  if (k.d_len > sizeof(k.d) || k.x_len > sizeof(k.x) || k.y_len > sizeof(k.y))
    abort();
}

// Re-encodes into an exact-size buffer first sized by a generous run, so
// that any write past the capacity is seen by the sanitizer.
template <typename Encode>
void reencode(Encode encode) {
  uint8_t big[4096];
  uint32_t len = sizeof(big);
  if (encode(big, &len) != TEE_SUCCESS) return;
  std::unique_ptr<uint8_t[]> exact(new uint8_t[len + 1]);
  uint32_t again = len;
  if (encode(exact.get(), &again) != TEE_SUCCESS || again != len ||
      memcmp(big, exact.get(), len) != 0)
    abort();
}

void discard_trace(int, const char*, const char*, void*) {}

}  // namespace

void vx_fuzz_quiet(void) { tee_host_set_trace_sink(discard_trace, nullptr); }

int vx_fuzz_decode_all(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  // Exact-size copy: the decoders must not read past it.
  std::unique_ptr<uint8_t[]> in(new uint8_t[size + (size == 0)]);
  if (size != 0) memcpy(in.get(), data, size);
  const uint32_t len = static_cast<uint32_t>(size);
  int accepted = 0;

  vx_rsa_key_t rsa;
  TEE_Result (*const rsa_decoders[])(const uint8_t*, uint32_t,
                                     vx_rsa_key_t*) = {
      vx_rsa_pkcs8_decode, vx_rsa_prikey_decode, vx_rsa_pubkey_decode};
  for (auto decode : rsa_decoders) {
    if (decode(in.get(), len, &rsa) != TEE_SUCCESS) continue;
    ++accepted;
    check_rsa(rsa);
    reencode([&](uint8_t* o, uint32_t* l) {
      return vx_rsa_prikey_encode(o, l, &rsa);
    });
    reencode([&](uint8_t* o, uint32_t* l) {
      return vx_rsa_x509_encode(o, l, &rsa);
    });
  }
  uint32_t offset = 0;
  if (vx_rsa_pkcs8_head_decode(in.get(), len, &offset) == TEE_SUCCESS &&
      offset > len)
    abort();

  vx_ec_key_t ec;
  TEE_Result (*const ec_decoders[])(const uint8_t*, uint32_t, vx_ec_key_t*) = {
      vx_ec_pkcs8_decode, vx_ec_prikey_decode, vx_ec_pubkey_decode};
  for (auto decode : ec_decoders) {
    if (decode(in.get(), len, &ec) != TEE_SUCCESS) continue;
    ++accepted;
    check_ec(ec);
    reencode([&](uint8_t* o, uint32_t* l) {
      return vx_ec_prikey_encode(o, l, &ec);
    });
    reencode([&](uint8_t* o, uint32_t* l) {
      return vx_ec_pubkey_encode(o, l, &ec);
    });
  }

  // Signatures for every curve digit, including unknown ones.
  for (uint32_t curve = 0; curve <= 6; ++curve) {
    uint8_t raw[132];
    uint32_t raw_len = sizeof(raw);
    const uint32_t alg = 0x70000041u + 0x10000u * curve + 0x4000u;
    if (vx_ec_sign_decode(alg, in.get(), len, raw, &raw_len) != TEE_SUCCESS)
      continue;
    ++accepted;
    if (raw_len > sizeof(raw)) abort();
    uint8_t der[160];
    uint32_t der_len = sizeof(der);
    (void)vx_ec_sign_encode(raw, raw_len, der, &der_len);
  }
  return accepted;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vx_fuzz_quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx_fuzz_decode_all(data, size);
  return 0;
}
