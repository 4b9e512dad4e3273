// Secure storage and attestation through the dispatcher: the fallback data
// of the build, provisioning through command 141 and a new instance, the
// caches, the storage backends and the stored layout of command 141.
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <string.h>

#include "keymaster_ta/include/keymaster_ta.h"
#include "keymaster_ta/testing/vx_km_test_util.h"
#include "keymaster_ta/vx_attestation.h"
#include "keymaster_ta/vx_storage.h"
#include "vx_attestation_fallback.h"

namespace {

using vx_test::Bytes;
using vx_test::Call;
using vx_test::Pkey;

// Built from the same macros as the arrays in the TA, so the expected bytes follow whatever
// provisioning file the build used.
const Bytes kRsaKey = {VX_FALLBACK_RSA_KEY_BYTES};
const Bytes kRsaC1 = {VX_FALLBACK_RSA_C1_BYTES};
const Bytes kRsaC2 = {VX_FALLBACK_RSA_C2_BYTES};
const Bytes kEcKey = {VX_FALLBACK_EC_KEY_BYTES};
const Bytes kEcC1 = {VX_FALLBACK_EC_C1_BYTES};
const Bytes kEcC2 = {VX_FALLBACK_EC_C2_BYTES};

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

Cert ParseCert(const Bytes& der) {
  // d2i_X509 advances the pointer it is given, hence the local copy. Bytes that do not parse give
  // a null Cert, which the caller has to check.
  const unsigned char* p = der.data();
  return Cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

class Attestation : public vx_test::TaTest {
 protected:
  // Writes data under the identifier id, the route by which these tests provision keys and
  // certificates.
  TEE_Result Store(const std::string& id, const Bytes& data) {
    return Call().In(0, vx_test::Str(id)).In(1, data).Run(KM_TA_CMD_STORE_OBJECT);
  }
  TEE_Result Read(const std::string& id, Bytes* out) {
    Call c;
    TEE_Result r = c.In(0, vx_test::Str(id)).Out(1, out).Run(KM_TA_CMD_READ_OBJECT);
    EXPECT_EQ(out->size(), c.size(1));  // the size is not updated
    return r;
  }
  // Command 139: the key, with the chain length in *chain.
  Bytes AttestationKey(uint32_t algorithm, uint32_t* chain) {
    // Larger than any key expected here. Tests compare the returned vector whole, so it has to
    // come back cut to the reported length.
    Bytes key(2048);
    Call c;
    // 99 is not a chain length any test expects, so it shows if the command leaves the value
    // unset.
    EXPECT_EQ(TEE_SUCCESS, c.Val(0, algorithm, 99).Out(1, &key)
                               .Run(KM_TA_CMD_ATTESTATION_KEY));
    *chain = c.b(0);
    return key;
  }
  Bytes Sign(uint32_t algorithm, const Bytes& data) {
    Bytes sig(512);
    EXPECT_EQ(TEE_SUCCESS, Call().In(0, data).Out(1, &sig).Val(2, algorithm)
                               .Run(KM_TA_CMD_X509_SIGN));
    return sig;
  }
};

TEST_F(Attestation, FallbackKeysAndChainsWhenNothingIsProvisioned) {
#if VX_DEVELOPMENT_PROVISIONING
  EXPECT_EQ(609u, kRsaKey.size());  // RSA-1024
  EXPECT_EQ(121u, kEcKey.size());   // P-256 with its public key
#endif
  // Algorithm 1 is RSA and 3 is EC. The byte members are references to the constants above, which
  // outlive the table.
  const struct {
    uint32_t algorithm;
    const Bytes &key, &c1, &c2;
    const char* type;
  } cases[] = {{1, kRsaKey, kRsaC1, kRsaC2, "RSA"},
               {3, kEcKey, kEcC1, kEcC2, "EC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    uint32_t chain = 0;
    // Re-encoded from the record, byte for byte the canonical fallback DER.
    EXPECT_EQ(c.key, AttestationKey(c.algorithm, &chain));
    EXPECT_EQ(2u, chain);

    // The 0xEE fill shows that the fallback source leaves the second output alone: it has just two
    // certificates, for outputs 3 and 1.
    Bytes p1(2048), p2(2048, 0xEE), p3(2048);
    ASSERT_EQ(TEE_SUCCESS, Call().Val(0, c.algorithm, 2).Out(1, &p1)
                               .Out(2, &p2).Out(3, &p3)
                               .Run(KM_TA_CMD_GET_CERT_CHAIN));
    EXPECT_EQ(c.c1, p3);
    EXPECT_EQ(c.c2, p1);
    EXPECT_EQ(Bytes(2048, 0xEE), p2);

    // C1 certifies the attestation key and is issued by C2.
    Cert c1 = ParseCert(c.c1), c2 = ParseCert(c.c2);
    ASSERT_TRUE(c1 && c2);
    Pkey key = vx_test::Decode(c.key, c.type, "type-specific", false);
    ASSERT_NE(nullptr, key);
    // EVP_PKEY_eq returns 1 for equal keys but also has negative results, so the comparison is
    // with 1 and not just non-zero. X509_verify below checks the signature alone, not validity
    // dates or a chain.
    EXPECT_EQ(1, EVP_PKEY_eq(X509_get0_pubkey(c1.get()), key.get()));
    EXPECT_EQ(1, X509_verify(c1.get(), X509_get0_pubkey(c2.get())));
  }
  // Other algorithms: nothing served, sizes as given.
  Bytes key(100);
  Call other;
  // 5 and the size of 100 have to come back unchanged, although the call reports success.
  EXPECT_EQ(TEE_SUCCESS, other.Val(0, 32, 5).Out(1, &key)
                             .Run(KM_TA_CMD_ATTESTATION_KEY));
  EXPECT_EQ(100u, other.size(1));
  EXPECT_EQ(5u, other.b(0));
}

TEST_F(Attestation, CertChainRefusesBuffersTooSmall) {
  // The first buffer fits exactly and the third is one byte short, so a single misfit has to fail
  // the whole call.
  Bytes p1(kRsaC2.size()), p3(kRsaC1.size() - 1, 0xEE);
  Call c;
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER,
            c.Val(0, 1, 2).Out(1, &p1).Out(3, &p3).Run(KM_TA_CMD_GET_CERT_CHAIN));
  EXPECT_EQ(kRsaC1.size(), c.size(3));  // the sizes needed
  EXPECT_EQ(kRsaC2.size(), c.size(1));
  // Still filled with 0xEE: no truncated certificate was written.
  EXPECT_EQ(Bytes(kRsaC1.size() - 1, 0xEE), p3);
}

TEST_F(Attestation, SignaturesWithTheAttestationKeyVerifyInOpenSsl) {
  const Bytes tbs = vx_test::RandomBytes(700, 11);  // certificate contents
  Pkey rsa = vx_test::Decode(kRsaKey, "RSA", "type-specific", false);
  Pkey ec = vx_test::Decode(kEcKey, "EC", "type-specific", false);
  const Bytes rsa_sig = Sign(1, tbs);
  // An RSA signature is as long as the modulus, so this also checks that the command cut the
  // reported size down from 512.
  EXPECT_EQ(static_cast<size_t>(EVP_PKEY_get_size(rsa.get())), rsa_sig.size());
  EXPECT_TRUE(vx_test::OsslVerify(rsa.get(), RSA_PKCS1_PADDING, tbs, rsa_sig));
  EXPECT_TRUE(vx_test::OsslVerify(ec.get(), 0, tbs, Sign(3, tbs)));
  Bytes sig(512);
  // Algorithm 2 is neither RSA nor EC.
  EXPECT_EQ(TEE_ERROR_CORRUPT_OBJECT, Call().In(0, tbs).Out(1, &sig).Val(2, 2)
                                          .Run(KM_TA_CMD_X509_SIGN));
  // An RSA-1024 signature takes 128 bytes, one more than this buffer has.
  Bytes small(127);
  EXPECT_NE(TEE_SUCCESS, Call().In(0, tbs).Out(1, &small).Val(2, 1)
                             .Run(KM_TA_CMD_X509_SIGN));
}

TEST_F(Attestation, ProvisionedChainIsServedByTheNextInstance) {
  uint32_t chain = 0;
  // Loading the fallback before anything is stored is what makes the check for stale caches below
  // meaningful.
  ASSERT_EQ(kEcKey, AttestationKey(3, &chain));  // caches the fallback

  Pkey ec = vx_test::GenEc("P-256");
  Pkey rsa = vx_test::GenRsa(2048);
  const Bytes ec_der = vx_test::Encode(ec.get(), "type-specific");
  const Bytes rsa_der = vx_test::Encode(rsa.get(), "type-specific");
  // Any certificates will do, since the command passes on stored bytes without checking that they
  // match the key. Three different ones reveal a swapped output.
  const Bytes certs[3] = {kEcC1, kEcC2, kRsaC1};
  ASSERT_EQ(TEE_SUCCESS, Store("PrivateKey.EC", ec_der));
  // The chain length is stored as a single byte, not as text.
  ASSERT_EQ(TEE_SUCCESS, Store("CertificateChain.EC.length", {3}));
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(TEE_SUCCESS,
              Store("CertificateChain.EC." + std::to_string(i), certs[i]));
  ASSERT_EQ(TEE_SUCCESS, Store("PrivateKey.RSA", rsa_der));

  // The caches of this instance are not invalidated.
  EXPECT_EQ(kEcKey, AttestationKey(3, &chain));
  EXPECT_EQ(2u, chain);

  // A new instance starts with empty caches, so this is where the stored objects first take
  // effect.
  Restart(0);
  EXPECT_EQ(ec_der, AttestationKey(3, &chain));
  EXPECT_EQ(3u, chain);
  Bytes p1(2048), p2(2048), p3(2048);
  // The second 3 selects the provisioned source. Certificates 0, 1 and 2 go to outputs 1, 2 and 3
  // in that order, unlike the fallback.
  ASSERT_EQ(TEE_SUCCESS, Call().Val(0, 3, 3).Out(1, &p1).Out(2, &p2)
                             .Out(3, &p3).Run(KM_TA_CMD_GET_CERT_CHAIN));
  EXPECT_EQ(certs[0], p1);
  EXPECT_EQ(certs[1], p2);
  EXPECT_EQ(certs[2], p3);
  const Bytes tbs = vx_test::Str("tbsCertificate");
  // Verifying with the generated key shows that signing has moved to the provisioned key as well.
  EXPECT_TRUE(vx_test::OsslVerify(ec.get(), 0, tbs, Sign(3, tbs)));

  // RSA: key without a chain-length object, so the chain length is 0; no
  // certificates provisioned, so the provisioned chain is empty.
  EXPECT_EQ(rsa_der, AttestationKey(1, &chain));
  EXPECT_EQ(0u, chain);
  const Bytes rsa_sig = Sign(1, tbs);
  // 2048 bits are 256 bytes.
  EXPECT_EQ(256u, rsa_sig.size());
  EXPECT_TRUE(vx_test::OsslVerify(rsa.get(), RSA_PKCS1_PADDING, tbs, rsa_sig));
  Bytes q1(16), q2(16), q3(16);
  Call c;
  ASSERT_EQ(TEE_SUCCESS, c.Val(0, 1, 3).Out(1, &q1).Out(2, &q2).Out(3, &q3)
                             .Run(KM_TA_CMD_GET_CERT_CHAIN));
  // The sizes are unsigned, so a sum of 0 stands for three empty outputs.
  EXPECT_EQ(0u, c.size(1) + c.size(2) + c.size(3));
}

TEST_F(Attestation, KeyLargerThanTheCacheIsRefusedInFavourOfTheFallback) {
  // One byte over the capacity and starting with 0x30, so it would pass for a loaded key if it
  // were cut to fit. Its size has to be the reason it is refused.
  Bytes big(VX_ATTESTATION_CACHE_SIZE + 1, 0x01);
  big[0] = 0x30;
  ASSERT_EQ(TEE_SUCCESS, Store("PrivateKey.RSA", big));
  Bytes cert(VX_ATTESTATION_CACHE_SIZE + 1, 0x30);
  ASSERT_EQ(TEE_SUCCESS, Store("CertificateChain.RSA.0", cert));
  Restart(0);
  uint32_t chain = 0;
  EXPECT_EQ(kRsaKey, AttestationKey(1, &chain));
  EXPECT_EQ(2u, chain);
  Bytes p1(4096), p2(16), p3(16);
  Call c;
  ASSERT_EQ(TEE_SUCCESS, c.Val(0, 1, 3).Out(1, &p1).Out(2, &p2).Out(3, &p3)
                             .Run(KM_TA_CMD_GET_CERT_CHAIN));
  // Unlike the key, an oversized certificate has no fallback under the provisioned source, so its
  // output is empty.
  EXPECT_EQ(0u, c.size(1));  // not served truncated
}

TEST_F(Attestation, StoredObjectsAndTheirLayout) {
  // A 1-byte payload under a 27-byte identifier: 27 bytes are stored, the
  // payload byte and then the identifier's bytes 1..26.
  const std::string id = "CertificateChain.RSA.length";
  ASSERT_EQ(27u, id.size());
  ASSERT_EQ(TEE_SUCCESS, Store(id, {2}));
  Bytes got(27);
  ASSERT_EQ(TEE_SUCCESS, Read(id, &got));
  // Starts from the identifier and replaces byte 0 with the payload, which gives the padded layout
  // described above.
  Bytes want = vx_test::Str(id);
  want[0] = 2;
  EXPECT_EQ(want, got);
  // A longer payload replaces everything; a read larger than the object
  // leaves the rest of the buffer alone.
  const Bytes payload = vx_test::RandomBytes(40, 12);
  ASSERT_EQ(TEE_SUCCESS, Store(id, payload));
  // 40 bytes of payload go into 50, so the last 10 have to keep their 0xEE.
  Bytes wide(50, 0xEE);
  ASSERT_EQ(TEE_SUCCESS, Read(id, &wide));
  EXPECT_EQ(payload, Bytes(wide.begin(), wide.begin() + 40));
  EXPECT_EQ(Bytes(10, 0xEE), Bytes(wide.begin() + 40, wide.end()));

  Bytes none(4);
  EXPECT_EQ(TEE_ERROR_ITEM_NOT_FOUND, Read("PrivateKey.EC", &none));
  // One character past the longest identifier this test assumes to be accepted, which is 64.
  EXPECT_NE(TEE_SUCCESS, Store(std::string(65, 'x'), {1}));  // id too long
}

TEST_F(Attestation, RpmbAndReeSessionsSeeDifferentObjects) {
  // The payload is longer than the three-character identifier, so no identifier bytes are added
  // and the reads below can compare exact text.
  ASSERT_EQ(TEE_SUCCESS, Store("obj", vx_test::Str("in ree")));
  Restart(1);
  Bytes got(6);
  EXPECT_EQ(TEE_ERROR_ITEM_NOT_FOUND, Read("obj", &got));
  // The same identifier now exists in both stores with different contents, and the two restarts
  // below show that neither write replaced the other.
  ASSERT_EQ(TEE_SUCCESS, Store("obj", vx_test::Str("rpmb")));
  Restart(2);  // anything but 1 is REE-backed storage
  ASSERT_EQ(TEE_SUCCESS, Read("obj", &got));
  EXPECT_EQ(vx_test::Str("in ree"), got);
  Restart(1);
  Bytes four(4);
  ASSERT_EQ(TEE_SUCCESS, Read("obj", &four));
  EXPECT_EQ(vx_test::Str("rpmb"), four);
}

TEST_F(Attestation, InternalReaderAndWriter) {
  uint8_t buf[16];
  // In and out: the capacity before each call and the bytes read after it, which is why it is set
  // again every time.
  uint32_t len = sizeof(buf);
  ASSERT_EQ(TEE_SUCCESS, read_securedata(0, "missing", 7, buf, &len));
  EXPECT_EQ(0u, len);  // a missing object reads as empty

  const char name[] = "a-longer-name";
  // A new object shorter than its name is filled up from the name: "abc" followed by characters 3
  // to 12 of "a-longer-name" gives the 13 bytes "abconger-name".
  ASSERT_EQ(TEE_SUCCESS, write_securedata(0, name, 13,
                                          reinterpret_cast<const uint8_t*>("abc"), 3));
  len = sizeof(buf);
  ASSERT_EQ(TEE_SUCCESS, read_securedata(0, name, 13, buf, &len));
  EXPECT_EQ("abconger-name", std::string(reinterpret_cast<char*>(buf), len));
  // An existing object is overwritten from the start, not truncated.
  ASSERT_EQ(TEE_SUCCESS, write_securedata(0, name, 13,
                                          reinterpret_cast<const uint8_t*>("XY"), 2));
  len = sizeof(buf);
  ASSERT_EQ(TEE_SUCCESS, read_securedata(0, name, 13, buf, &len));
  EXPECT_EQ("XYconger-name", std::string(reinterpret_cast<char*>(buf), len));
  // The object has 13 bytes. The whole-object reader reports a buffer of 4 as too short instead of
  // returning the first 4 bytes, which is what keeps oversized keys out of the attestation cache.
  len = 4;
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER, read_securedata_whole(0, name, 13, buf, &len));
  EXPECT_TRUE(trace_.Contains("TA Storage : verify success")) << trace_.All();
}

}  // namespace
