// AES-GCM with OpenSSL for the command-line interoperability test (the
// openssl command has no AEAD mode):
//
//   aes_gcm_openssl enc|dec <key-hex> <nonce-hex> <aad> <in> <out> <tag>
//
// enc writes the ciphertext to <out> and the 16-byte tag to <tag>; dec
// reads the tag from <tag> and writes the plaintext to <out>. Exit status 0
// on success, 1 when the tag does not verify or a file cannot be used, 2 on
// a usage error.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// OpenSSL's own hex reader: digit pairs, nothing else (its ':' between
// pairs aside).
bool Hex(const char* s, Bytes* out) {
  long len = 0;
  unsigned char* bytes = OPENSSL_hexstr2buf(s, &len);
  if (bytes == nullptr) return false;
  out->assign(bytes, bytes + len);
  OPENSSL_free(bytes);
  return true;
}

bool Read(const char* path, Bytes* out) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  out->clear();
  unsigned char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out->insert(out->end(), buf, buf + n);
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

bool Write(const char* path, const Bytes& data) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    fprintf(stderr, "usage: aes_gcm_openssl enc|dec <key-hex> <nonce-hex> <aad> <in> <out> <tag>\n");
    return 2;
  }
  const std::string mode = argv[1];
  Bytes key, nonce, aad, in, tag;
  if ((mode != "enc" && mode != "dec") || !Hex(argv[2], &key) ||
      !Hex(argv[3], &nonce) || (key.size() != 16 && key.size() != 24 && key.size() != 32)) {
    fprintf(stderr, "aes_gcm_openssl: bad arguments\n");
    return 2;
  }
  const bool enc = mode == "enc";
  if (!Read(argv[4], &aad) || !Read(argv[5], &in) || (!enc && !Read(argv[7], &tag))) {
    fprintf(stderr, "aes_gcm_openssl: cannot read the input files\n");
    return 1;
  }
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_gcm()
                             : key.size() == 24 ? EVP_aes_192_gcm()
                                                : EVP_aes_256_gcm();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, enc) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                                nullptr) == 1 &&
            EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data(), enc) == 1 &&
            (aad.empty() || EVP_CipherUpdate(ctx, nullptr, &n, aad.data(),
                                             static_cast<int>(aad.size())) == 1) &&
            EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1;
  if (ok && !enc)
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                             tag.data()) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
  if (ok && enc) {
    tag.assign(16, 0);
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    fprintf(stderr, "aes_gcm_openssl: %s failed\n", enc ? "encryption" : "tag check");
    return 1;
  }
  out.resize(static_cast<size_t>(n + m));
  if (!Write(argv[6], out) || (enc && !Write(argv[7], tag))) {
    fprintf(stderr, "aes_gcm_openssl: cannot write the output files\n");
    return 1;
  }
  return 0;
}
