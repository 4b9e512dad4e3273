// Key codecs against OpenSSL as the independent party: OpenSSL's keys decode
// into the records with the right components, and what the encoders write
// parses back in OpenSSL to the same key.
#include "keymaster_ta/vx_key_codec.h"

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <string.h>

#include <map>
#include <memory>

#include "keymaster_ta/testing/vx_test_util.h"

namespace {

using vx_test::Bytes;
using vx_test::Cat;
using vx_test::Decode;
using vx_test::Encode;
using vx_test::LeftPad;
using vx_test::Pkey;
using vx_test::Tlv;
using vx_test::TraceCapture;

Bytes Field(const uint8_t* v, uint32_t len) { return Bytes(v, v + len); }

// True for n 0, which is the case when a component fills its whole field.
bool AllZero(const uint8_t* v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (v[i] != 0) return false;
  return true;
}

// Keys are generated once per test program; RSA-4096 takes a while.
const EVP_PKEY* RsaKey(int bits, unsigned long e = 65537) {
  // The map owns the keys, and its nodes never move, so a returned pointer stays valid while
  // further keys are added. Callers must not free it. A failed generation leaves the slot empty
  // and returns null.
  static std::map<std::pair<int, unsigned long>, Pkey> keys;
  Pkey& k = keys[{bits, e}];
  if (!k) k = vx_test::GenRsa(bits, e);
  return k.get();
}

const EVP_PKEY* EcKey(const std::string& group) {
  // Same ownership as in RsaKey: the pointers live as long as the map.
  static std::map<std::string, Pkey> keys;
  Pkey& k = keys[group];
  if (!k) k = vx_test::GenEc(group.c_str());
  return k.get();
}

// Checks one component three ways: its length, its value, and zeros from its end to the end of the
// field. A 1024-bit modulus takes 128 of 512 octets, so 384 zeros are checked. Stale octets in the
// tail would otherwise go unnoticed, since the length hides them.
void ExpectComponent(const uint8_t* field, size_t field_size, uint16_t len,
                     const Bytes& expected, const char* name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(expected.size(), len);
  EXPECT_EQ(expected, Field(field, len));
  EXPECT_TRUE(AllZero(field + len, field_size - len));
}

void ExpectRsaRecord(const EVP_PKEY* key, const vx_rsa_key_t& r,
                     bool with_private) {
  ExpectComponent(r.n, sizeof(r.n), r.n_len, vx_test::BnParam(key, "n"), "n");
  ExpectComponent(r.e, sizeof(r.e), r.e_len, vx_test::BnParam(key, "e"), "e");
  // A record decoded from a public key must have no private exponent: length 0 and a field of
  // zeros.
  if (!with_private) {
    EXPECT_EQ(0, r.d_len);
    EXPECT_TRUE(AllZero(r.d, sizeof(r.d)));
    return;
  }
  // The pairs matter as much as the values: OpenSSL's exponent1 belongs to factor1 and
  // coefficient1 is the inverse of factor2 modulo factor1. Swapping p and q while leaving the
  // others would give a key that fails in CRT operations.
  ExpectComponent(r.d, sizeof(r.d), r.d_len, vx_test::BnParam(key, "d"), "d");
  ExpectComponent(r.p, sizeof(r.p), r.p_len,
                  vx_test::BnParam(key, "rsa-factor1"), "p");
  ExpectComponent(r.q, sizeof(r.q), r.q_len,
                  vx_test::BnParam(key, "rsa-factor2"), "q");
  ExpectComponent(r.dp, sizeof(r.dp), r.dp_len,
                  vx_test::BnParam(key, "rsa-exponent1"), "dp");
  ExpectComponent(r.dq, sizeof(r.dq), r.dq_len,
                  vx_test::BnParam(key, "rsa-exponent2"), "dq");
  ExpectComponent(r.qinv, sizeof(r.qinv), r.qinv_len,
                  vx_test::BnParam(key, "rsa-coefficient1"), "qinv");
}

// Runs an encoder with exactly the capacity it reports it needs, then with
// every smaller capacity (on exact-size buffers, so AddressSanitizer sees any
// write past the capacity).
template <typename Encoder>
Bytes EncodeChecked(Encoder encode) {
  // The first run has ample room and tells the length that the later runs are measured against.
  Bytes big(8192);
  uint32_t len = static_cast<uint32_t>(big.size());
  EXPECT_EQ(TEE_SUCCESS, encode(big.data(), &len));
  big.resize(len);
  TraceCapture quiet;  // every refusal logs a line
  // Covers each capacity from 0 to one below the need, so the limit is hit inside every header and
  // value the encoder writes.
  for (uint32_t cap = 0; cap < len; ++cap) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[cap + 1]);  // +1: never null
    uint32_t l = cap;
    TEE_Result res = encode(out.get(), &l);
    EXPECT_EQ(TEE_ERROR_SHORT_BUFFER, res) << "capacity " << cap;
    // One wrong answer ends the loop, since the remaining capacities would probably repeat the
    // same failure hundreds of times.
    if (res != TEE_ERROR_SHORT_BUFFER) break;
  }
  // Exactly len octets must be enough: an encoder that asked for more than it writes would fail
  // here.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[len]);
  uint32_t l = len;
  EXPECT_EQ(TEE_SUCCESS, encode(exact.get(), &l));
  EXPECT_EQ(big, Bytes(exact.get(), exact.get() + l));
  return big;
}

// An encoder's output is byte for byte OpenSSL's own DER of the key (when
// given) and parses in OpenSSL back to the same key.
void ExpectSameAsOpenSsl(const Bytes& ours, const Bytes& openssl_der,
                         const EVP_PKEY* key, const char* type,
                         const char* structure, bool pub) {
  // An empty openssl_der means there is no reference encoding, and the check then rests on parsing
  // alone.
  if (!openssl_der.empty()) {
    EXPECT_EQ(openssl_der, ours);
  }
  Pkey back = Decode(ours, type, structure, pub);
  // ASSERT leaves just this helper when parsing fails; it keeps the null key away from the
  // comparison below.
  ASSERT_NE(nullptr, back);
  // EVP_PKEY_eq compares parameters and public parts. For private keys, wrong private components
  // are caught by the byte comparison above.
  EXPECT_EQ(1, EVP_PKEY_eq(back.get(), key));
}

// The parameter is the modulus size in bits.
class RsaCodec : public testing::TestWithParam<int> {};

// Takes one key through every RSA codec. The PKCS#8 record is the source for the three encoders,
// so it is checked against OpenSSL's numbers before anything is encoded from it.
TEST_P(RsaCodec, OpenSslKeysRoundTrip) {
  const int bits = GetParam();
  const EVP_PKEY* key = RsaKey(bits);
  ASSERT_NE(nullptr, key);
  const Bytes pkcs8 = Encode(key, "PrivateKeyInfo");
  const Bytes pkcs1 = Encode(key, "type-specific");
  const Bytes spki = Encode(key, "SubjectPublicKeyInfo");

  vx_rsa_key_t from_pkcs8, from_pkcs1;
  ASSERT_EQ(TEE_SUCCESS,
            vx_rsa_pkcs8_decode(pkcs8.data(), pkcs8.size(), &from_pkcs8));
  // A 1024-bit modulus gives 128: the zero octet that DER puts before a set top bit isn't counted.
  // The exponent 65537 is 01 00 01, three octets.
  EXPECT_EQ(bits / 8, from_pkcs8.n_len);
  EXPECT_EQ(3, from_pkcs8.e_len);
  ExpectRsaRecord(key, from_pkcs8, true);
  ASSERT_EQ(TEE_SUCCESS,
            vx_rsa_prikey_decode(pkcs1.data(), pkcs1.size(), &from_pkcs1));
  // Comparing whole records works only because the decoders zero them first; neither local is
  // initialised, and leftover stack contents in a tail would differ.
  EXPECT_EQ(0, memcmp(&from_pkcs8, &from_pkcs1, sizeof(vx_rsa_key_t)));

  // PKCS#1 private key: byte for byte what OpenSSL writes, and parsed back.
  const Bytes pri = EncodeChecked([&](uint8_t* out, uint32_t* len) {
    return vx_rsa_prikey_encode(out, len, &from_pkcs8);
  });
  ExpectSameAsOpenSsl(pri, pkcs1, key, "RSA", "type-specific", false);

  // SubjectPublicKeyInfo.
  const Bytes x509 = EncodeChecked([&](uint8_t* out, uint32_t* len) {
    return vx_rsa_x509_encode(out, len, &from_pkcs8);
  });
  ExpectSameAsOpenSsl(x509, spki, key, "RSA", "SubjectPublicKeyInfo", true);

  // PKCS#1 public key, and back into a record.
  const Bytes pub = EncodeChecked([&](uint8_t* out, uint32_t* len) {
    return vx_rsa_pubkey_encode(out, len, &from_pkcs8);
  });
  // No OpenSSL encoding of this form was made above, hence the empty reference.
  ExpectSameAsOpenSsl(pub, {}, key, "RSA", "type-specific", true);
  vx_rsa_key_t pub_rec;
  ASSERT_EQ(TEE_SUCCESS,
            vx_rsa_pubkey_decode(pub.data(), pub.size(), &pub_rec));
  // Closes the circle: the public record is decoded from our own encoding but compared with
  // OpenSSL's key.
  ExpectRsaRecord(key, pub_rec, false);
}

// 4096 bits is the largest modulus that fits, filling all 512 octets of the field.
INSTANTIATE_TEST_SUITE_P(Sizes, RsaCodec,
                         testing::Values(1024, 2048, 3072, 4096));

TEST(RsaCodecTest, SmallExponentAndWireLayout) {
  const EVP_PKEY* key = RsaKey(2048, 3);
  ASSERT_NE(nullptr, key);
  const Bytes pkcs8 = Encode(key, "PrivateKeyInfo");
  vx_rsa_key_t r;
  ASSERT_EQ(TEE_SUCCESS, vx_rsa_pkcs8_decode(pkcs8.data(), pkcs8.size(), &r));
  ExpectRsaRecord(key, r, true);
  // The record as a client sees it: little-endian lengths, components at
  // their fixed offsets.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&r);
  EXPECT_EQ(0x00, raw[0]);  // n_len 256 = 00 01
  EXPECT_EQ(0x01, raw[1]);
  EXPECT_EQ(0x01, raw[4]);  // e_len 1
  EXPECT_EQ(0x00, raw[5]);
  // The modulus field always takes its full 512 octets, whatever n_len says, so e starts at 16 +
  // 512 = 528.
  EXPECT_EQ(0x03, raw[528]);  // e
  // The lengths take the first 16 octets, and the modulus is stored from there with its most
  // significant octet first.
  EXPECT_EQ(0, memcmp(raw + 16, vx_test::BnParam(key, "n").data(), 256));
}

TEST(RsaCodecTest, X509OfA2048BitKey) {
  const EVP_PKEY* key = RsaKey(2048);
  ASSERT_NE(nullptr, key);
  const Bytes pkcs1 = Encode(key, "type-specific");
  vx_rsa_key_t r;
  ASSERT_EQ(TEE_SUCCESS, vx_rsa_prikey_decode(pkcs1.data(), pkcs1.size(), &r));
  uint8_t out[400];
  uint32_t len = sizeof(out);
  ASSERT_EQ(TEE_SUCCESS, vx_rsa_x509_encode(out, &len, &r));
  // The modulus INTEGER takes 4 + 1 + 256 = 261 octets and the exponent 5, so RSAPublicKey is 4 +
  // 266 = 270. The BIT STRING adds its header and the unused-bits octet: 275. With 15 for the
  // algorithm the content is 290, and the outer header makes 294.
  ASSERT_EQ(294u, len);
  // The content length 290 is 0x0122 and needs the two-octet form 82 01 22. The algorithm SEQUENCE
  // follows with 13 octets: an OID of 11 and a NULL of 2.
  EXPECT_EQ((Bytes{0x30, 0x82, 0x01, 0x22, 0x30, 0x0D}), Bytes(out, out + 6));
  Pkey pub = Decode(Bytes(out, out + len), "RSA", "SubjectPublicKeyInfo", true);
  ASSERT_NE(nullptr, pub);
  EXPECT_EQ(1, EVP_PKEY_eq(pub.get(), key));
}

// PKCS#8 of an RSA key from its parts, with a chosen AlgorithmIdentifier.
Bytes RsaPkcs8(const Bytes& alg_content, const Bytes& pkcs1) {
  return Tlv(
      0x30, Cat({Tlv(0x02, {0x00}), Tlv(0x30, alg_content), Tlv(0x04, pkcs1)}));
}

// Varies one part of the wrapper at a time around the same valid PKCS#1 key, so a refusal must
// come from the wrapper. In the last case the modulus INTEGER stands where the algorithm SEQUENCE
// belongs. The NULL parameters may be present or absent, but nothing may follow them.
TEST(RsaCodecTest, Pkcs8Wrapper) {
  const Bytes pkcs1 = Encode(RsaKey(1024), "type-specific");
  const Bytes oid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                     0xF7, 0x0D, 0x01, 0x01, 0x01};
  const Bytes ec_oid = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
  // Since the refusals share one result code, log names the check that has to fire; null means
  // that no message is required.
  struct Case {
    const char* name;
    Bytes der;
    TEE_Result res;
    const char* log;
  } cases[] = {
      {"with NULL", RsaPkcs8(Cat({oid, {0x05, 0x00}}), pkcs1), TEE_SUCCESS,
       nullptr},
      {"without NULL", RsaPkcs8(oid, pkcs1), TEE_SUCCESS, nullptr},
      {"EC algorithm", RsaPkcs8(Cat({ec_oid, {0x05, 0x00}}), pkcs1),
       TEE_ERROR_BAD_FORMAT, "this is not a rsa private key"},
      {"identifier too long", RsaPkcs8(Cat({oid, {0x05, 0x00, 0x00}}), pkcs1),
       TEE_ERROR_BAD_FORMAT, "this is not a rsa private key"},
      {"trailing byte", Cat({RsaPkcs8(oid, pkcs1), {0x00}}),
       TEE_ERROR_BAD_FORMAT, "asn1_key data_len is not match"},
      {"no octet string",
       Tlv(0x30, Cat({Tlv(0x02, {0x00}), Tlv(0x30, oid), Tlv(0x03, pkcs1)})),
       TEE_ERROR_BAD_FORMAT, "parsing PKCS1 field ASN1_OCT_STRING error"},
      {"PKCS#1 given as PKCS#8", pkcs1, TEE_ERROR_BAD_FORMAT,
       "parsing algorithm indentifer sequence error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture lives for one round, so each case is judged by the messages of its own call.
    TraceCapture trace;
    vx_rsa_key_t r;
    EXPECT_EQ(c.res, vx_rsa_pkcs8_decode(c.der.data(), c.der.size(), &r));
    if (c.log != nullptr) {
      EXPECT_TRUE(trace.Contains(c.log)) << trace.All();
    }
  }
}

// RSAPrivateKey with chosen components.
Bytes RsaPrivate(const Bytes& n, const Bytes& e) {
  // The six components after e are all 1. Such a key is arithmetically meaningless, yet it
  // decodes: the decoder checks form and sizes, not whether the numbers fit together.
  const Bytes one = {0x01};
  return Tlv(0x30, Cat({Tlv(0x02, {0x00}), Tlv(0x02, n), Tlv(0x02, e),
                        Tlv(0x02, one), Tlv(0x02, one), Tlv(0x02, one),
                        Tlv(0x02, one), Tlv(0x02, one), Tlv(0x02, one)}));
}

TEST(RsaCodecTest, FieldLimits) {
  // 0xC5 has its top bit set, so the 512-octet modulus needs a sign octet in DER. 0x45 has it
  // clear, so all 513 octets of the other one are value and exceed the field by one.
  Bytes n512(512, 0xC5), n513(513, 0x45);
  Bytes n512_signed = Cat({{0x00}, n512});  // sign byte does not count
  // The limits under test are 1 octet for the version, 512 for the modulus and 8 for the exponent.
  // The messages quote the size needed and the size of the field, which shows that the intended
  // limit was hit.
  struct Case {
    const char* name;
    Bytes der;
    TEE_Result res;
    const char* log;
  } cases[] = {
      {"4096-bit modulus", RsaPrivate(n512_signed, {0x01, 0x00, 0x01}),
       TEE_SUCCESS, nullptr},
      {"513-octet modulus", RsaPrivate(n513, {0x03}), TEE_ERROR_SHORT_BUFFER,
       "output keybuf is too short, need 513Byte, actual 512"},
      {"9-octet exponent", RsaPrivate({0x45}, Bytes(9, 0x01)),
       TEE_ERROR_SHORT_BUFFER, "need 9Byte, actual 8"},
      {"version of two octets",
       Tlv(0x30, Cat({Tlv(0x02, {0x00, 0x00}), Tlv(0x02, {0x45})})),
       TEE_ERROR_SHORT_BUFFER, "need 2Byte, actual 1"},
      {"missing qinv",
       Tlv(0x30,
           Cat({Tlv(0x02, {0x00}), Tlv(0x02, {0x45}), Tlv(0x02, {0x03})})),
       TEE_ERROR_BAD_FORMAT, "pub_asn1 is not a ASN1_INTEGER."},
      {"not a sequence", Tlv(0x31, {}), TEE_ERROR_BAD_FORMAT,
       "pub_asn1 is not a SEQUENCE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture trace;
    vx_rsa_key_t r;
    EXPECT_EQ(c.res, vx_rsa_prikey_decode(c.der.data(), c.der.size(), &r));
    if (c.log != nullptr) {
      EXPECT_TRUE(trace.Contains(c.log)) << trace.All();
    }
    // Just the 4096-bit case succeeds: 513 octets on the wire have to become 512 in the record.
    if (c.res == TEE_SUCCESS) {
      EXPECT_EQ(512, r.n_len);
    }
  }
}

// A record's lengths are plain numbers that a caller can set to anything. Taken at face value, 257
// for a 256-octet field would make the encoder read past that field, so it has to refuse before
// copying.
TEST(RsaCodecTest, EncodersRefuseRecordLengthsBeyondTheirFields) {
  vx_rsa_key_t r = {};
  r.n_len = 1;
  r.e_len = 1;
  r.qinv_len = 257;
  uint8_t out[4096];
  uint32_t len = sizeof(out);
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_rsa_prikey_encode(out, &len, &r));
  // Back to a valid length, so that the exponent, 9 octets for a field of 8, is the only reason
  // left to refuse.
  r.qinv_len = 0;
  r.e_len = 9;
  // len is both capacity and result, so it is set again before each call.
  len = sizeof(out);
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_rsa_pubkey_encode(out, &len, &r));
  len = sizeof(out);
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_rsa_x509_encode(out, &len, &r));
}

// A curve under its three names: OpenSSL's group, the number kept in the record, which is also the
// curve digit of an ECDSA algorithm identifier, and the field size in bits.
struct CurveCase {
  const char* group;
  uint32_t curve;
  uint32_t bits;
};

class EcCodec : public testing::TestWithParam<CurveCase> {};

// The EC counterpart of the RSA round trip: OpenSSL's numbers check the record, and the record
// then feeds both encoders.
TEST_P(EcCodec, OpenSslKeysRoundTrip) {
  const CurveCase& cc = GetParam();
  const EVP_PKEY* key = EcKey(cc.group);
  ASSERT_NE(nullptr, key);
  // Rounds up to whole octets: 521 bits give (521 + 7) / 8 = 66, where plain division would give
  // 65.
  const uint32_t coord = (cc.bits + 7) / 8;
  const Bytes pkcs8 = Encode(key, "PrivateKeyInfo");
  const Bytes sec1 = Encode(key, "type-specific");
  const Bytes spki = Encode(key, "SubjectPublicKeyInfo");
  // The record keeps EC values at full coordinate width, while a big number has no leading zeros.
  // Without the padding, a key whose value starts with a zero octet would fail the comparison now
  // and then.
  const Bytes d = LeftPad(vx_test::BnParam(key, "priv"), coord);
  const Bytes x = LeftPad(vx_test::BnParam(key, "qx"), coord);
  const Bytes y = LeftPad(vx_test::BnParam(key, "qy"), coord);

  vx_ec_key_t from_pkcs8, from_sec1;
  ASSERT_EQ(TEE_SUCCESS,
            vx_ec_pkcs8_decode(pkcs8.data(), pkcs8.size(), &from_pkcs8));
  EXPECT_EQ(cc.curve, from_pkcs8.curve);
  EXPECT_EQ(cc.bits, from_pkcs8.key_size);
  EXPECT_EQ(d, Field(from_pkcs8.d, from_pkcs8.d_len));
  EXPECT_EQ(x, Field(from_pkcs8.x, from_pkcs8.x_len));
  EXPECT_EQ(y, Field(from_pkcs8.y, from_pkcs8.y_len));
  // For P-224 the coordinate takes 28 octets, and the remaining 38 of the field must be zero.
  EXPECT_TRUE(AllZero(from_pkcs8.d + coord, VX_EC_MAX_COORD_BYTES - coord));
  EXPECT_TRUE(AllZero(from_pkcs8.reserved, 2));
  ASSERT_EQ(TEE_SUCCESS,
            vx_ec_prikey_decode(sec1.data(), sec1.size(), &from_sec1));
  // The curve comes from the algorithm parameters in one input and from [0] in the other; both
  // ways must fill the same record, down to the unused octets.
  EXPECT_EQ(0, memcmp(&from_pkcs8, &from_sec1, sizeof(vx_ec_key_t)));

  const Bytes pri = EncodeChecked([&](uint8_t* out, uint32_t* len) {
    return vx_ec_prikey_encode(out, len, &from_pkcs8);
  });
  // The reference is OpenSSL's SEC1 form, so the optional parts [0] and [1] must come out the same
  // as well.
  ExpectSameAsOpenSsl(pri, sec1, key, "EC", "type-specific", false);

  const Bytes pub = EncodeChecked([&](uint8_t* out, uint32_t* len) {
    return vx_ec_pubkey_encode(out, len, &from_pkcs8);
  });
  ExpectSameAsOpenSsl(pub, spki, key, "EC", "SubjectPublicKeyInfo", true);

  vx_ec_key_t pub_rec;
  ASSERT_EQ(TEE_SUCCESS,
            vx_ec_pubkey_decode(spki.data(), spki.size(), &pub_rec));
  EXPECT_EQ(0u, pub_rec.d_len);
  // The private field must be clear and not merely have length 0, because the record is also
  // handled as raw bytes.
  EXPECT_TRUE(AllZero(pub_rec.d, sizeof(pub_rec.d)));
  EXPECT_EQ(x, Field(pub_rec.x, pub_rec.x_len));
  EXPECT_EQ(y, Field(pub_rec.y, pub_rec.y_len));
  EXPECT_EQ(cc.curve, pub_rec.curve);
}

// The second number is the curve identifier expected in the record. P-192 would be 1, but the key
// formats have no OID for it.
INSTANTIATE_TEST_SUITE_P(Curves, EcCodec,
                         testing::Values(CurveCase{"P-224", 2, 224},
                                         CurveCase{"P-256", 3, 256},
                                         CurveCase{"P-384", 4, 384},
                                         CurveCase{"P-521", 5, 521}));

// At 66 octets each, the values of P-521 leave no tail, so an off-by-one in a field limit shows up
// here.
TEST(EcCodecTest, P521UsesWholeFields) {
  const Bytes sec1 = Encode(EcKey("P-521"), "type-specific");
  vx_ec_key_t k;
  ASSERT_EQ(TEE_SUCCESS, vx_ec_prikey_decode(sec1.data(), sec1.size(), &k));
  EXPECT_EQ(66u, k.d_len);
  EXPECT_EQ(66u, k.x_len);
  EXPECT_EQ(66u, k.y_len);
}

TEST(EcCodecTest, PrivateKeyWithoutPublicPart) {
  const Bytes d(32, 0x5A);
  // The smallest ECPrivateKey: version 1 and the private value, 3 + 34 = 37 octets of content,
  // with neither curve nor public point.
  const Bytes der = Tlv(0x30, Cat({Tlv(0x02, {0x01}), Tlv(0x04, d)}));
  vx_ec_key_t k;
  ASSERT_EQ(TEE_SUCCESS, vx_ec_prikey_decode(der.data(), der.size(), &k));
  EXPECT_EQ(32u, k.d_len);
  // Absent optional parts aren't an error; they leave the lengths at the zero set when decoding
  // began.
  EXPECT_EQ(0u, k.x_len);
  EXPECT_EQ(0u, k.y_len);
  // Written back without [0] and [1] (the curve still has to be known).
  k.key_size = 256;
  uint8_t out[128];
  uint32_t len = sizeof(out);
  ASSERT_EQ(TEE_SUCCESS, vx_ec_prikey_encode(out, &len, &k));
  // With x and y empty the encoder leaves out both optional parts, so the 39 input octets come
  // back unchanged.
  EXPECT_EQ(der, Bytes(out, out + len));
}

// These OID constants are complete elements with tag and length, so they can be joined directly
// into an algorithm SEQUENCE.
const Bytes kEcPublicKeyOid = {0x06, 0x07, 0x2A, 0x86, 0x48,
                               0xCE, 0x3D, 0x02, 0x01};
const Bytes kP256Oid = {0x06, 0x08, 0x2A, 0x86, 0x48,
                        0xCE, 0x3D, 0x03, 0x01, 0x07};

// The 00 is the unused-bits octet of the BIT STRING. point must bring its own form octet, which
// lets the cases below choose 02, 03 or 04.
Bytes Spki(const Bytes& alg, const Bytes& point) {
  return Tlv(0x30, Cat({Tlv(0x30, alg), Tlv(0x03, Cat({{0x00}, point}))}));
}

// Each case breaks one rule, and the second is a control: the SEC1 bytes refused inside PKCS#8
// decode on their own, so it is their place in the wrapper that makes [0] wrong.
TEST(EcCodecTest, MalformedKeys) {
  const Bytes sec1 = Encode(EcKey("P-256"), "type-specific");
  // PKCS#8 around an ECPrivateKey that still carries [0] parameters.
  const Bytes pkcs8_with_params = Tlv(
      0x30, Cat({Tlv(0x02, {0x00}), Tlv(0x30, Cat({kEcPublicKeyOid, kP256Oid})),
                 Tlv(0x04, sec1)}));
  const Bytes x(32, 0x11);
  // Differs from the P-256 OID in the last octet only, so a curve lookup that compared just the
  // length or the leading octets would accept it.
  const Bytes p192_oid = {0x06, 0x08, 0x2A, 0x86, 0x48,
                          0xCE, 0x3D, 0x03, 0x01, 0x01};
  // decode differs from case to case, because the three input formats share parts of their
  // parsing. Sizes leave out the form octet: the 135-octet point is reported as 134 against 132,
  // two coordinates of 66. The private value is limited to a single coordinate.
  struct Case {
    const char* name;
    TEE_Result (*decode)(const uint8_t*, uint32_t, vx_ec_key_t*);
    Bytes der;
    TEE_Result res;
    const char* log;
  } cases[] = {
      {"PKCS#8 with [0] inside", vx_ec_pkcs8_decode, pkcs8_with_params,
       TEE_ERROR_BAD_FORMAT, "asn1_key has not a ASN1_CONTEXT1."},
      {"same ECPrivateKey as SEC1", vx_ec_prikey_decode, sec1, TEE_SUCCESS,
       nullptr},
      {"compressed point 02", vx_ec_pubkey_decode,
       Spki(Cat({kEcPublicKeyOid, kP256Oid}), Cat({{0x02}, x})),
       TEE_ERROR_NOT_IMPLEMENTED, "only implement uncompress form for now!"},
      {"compressed point 03", vx_ec_pubkey_decode,
       Spki(Cat({kEcPublicKeyOid, kP256Oid}), Cat({{0x03}, x})),
       TEE_ERROR_NOT_IMPLEMENTED, "only implement uncompress form for now!"},
      {"point of 134 octets", vx_ec_pubkey_decode,
       Spki(Cat({kEcPublicKeyOid, kP256Oid}), Cat({{0x04}, Bytes(134, 1)})),
       TEE_ERROR_SHORT_BUFFER, "need 134Byte, actual 132"},
      {"P-192", vx_ec_pubkey_decode,
       Spki(Cat({kEcPublicKeyOid, p192_oid}), Cat({{0x04}, x, x})),
       TEE_ERROR_BAD_FORMAT, "ec key curve not supported"},
      {"RSA key", vx_ec_pkcs8_decode, Encode(RsaKey(1024), "PrivateKeyInfo"),
       TEE_ERROR_BAD_FORMAT, "This is not a ecPublicKey"},
      {"version 2", vx_ec_prikey_decode,
       Tlv(0x30, Cat({Tlv(0x02, {0x02}), Tlv(0x04, x)})), TEE_ERROR_BAD_FORMAT,
       "ec key version error"},
      {"private value of 67 octets", vx_ec_prikey_decode,
       Tlv(0x30, Cat({Tlv(0x02, {0x01}), Tlv(0x04, Bytes(67, 1))})),
       TEE_ERROR_SHORT_BUFFER, "need 67Byte, actual 66"},
      {"PKCS#8 version 1", vx_ec_pkcs8_decode,
       Tlv(0x30,
           Cat({Tlv(0x02, {0x01}), Tlv(0x30, Cat({kEcPublicKeyOid, kP256Oid})),
                Tlv(0x04, sec1)})),
       TEE_ERROR_BAD_FORMAT, nullptr},
      {"SEC1 with unknown curve", vx_ec_prikey_decode,
       Tlv(0x30, Cat({Tlv(0x02, {0x01}), Tlv(0x04, x), Tlv(0xA0, p192_oid)})),
       TEE_ERROR_BAD_FORMAT, "ec key curve not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture trace;
    vx_ec_key_t k;
    EXPECT_EQ(c.res, c.decode(c.der.data(), c.der.size(), &k));
    if (c.log != nullptr) {
      EXPECT_TRUE(trace.Contains(c.log)) << trace.All();
    }
  }
}

// The encoders choose the curve OID by key_size; the message quotes that number. A zeroed record
// with 192 is refused even though its private length of 24 would suit such a key.
TEST(EcCodecTest, EncodersNeedAKnownKeySize) {
  vx_ec_key_t k = {};
  k.key_size = 192;
  k.d_len = 24;
  uint8_t out[256];
  // Both encoders have the same signature, so one loop can run them on the same record.
  for (auto encode : {vx_ec_prikey_encode, vx_ec_pubkey_encode}) {
    TraceCapture trace;
    uint32_t len = sizeof(out);
    EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, encode(out, &len, &k));
    EXPECT_TRUE(trace.Contains("unknown ec key length: 192"));
  }
  // key_size is valid from here on, which leaves the 67-octet x, one more than its field holds, as
  // the reason for the refusal.
  k.key_size = 256;
  k.x_len = 67;
  uint32_t len = sizeof(out);
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS, vx_ec_pubkey_encode(out, &len, &k));
}

// ECDSA algorithm identifiers: curve in bits 16..19, SHA-256.
uint32_t EcdsaAlg(uint32_t curve) {
  // For P-256, curve 3: 0x70000041 + 0x30000 + 0x4000 = 0x70034041. A curve above 15 would carry
  // out of its four bits.
  return 0x70000041u + 0x10000u * curve + 0x4000u;
}

// OpenSSL parses each signature into r and s on its own, which gives a reference for the decoder.
// The decoder's output then feeds the encoder, which must rebuild the original DER.
TEST(EcdsaSignature, OpenSslSignaturesRoundTrip) {
  for (const CurveCase& cc :
       {CurveCase{"P-224", 2, 224}, CurveCase{"P-256", 3, 256},
        CurveCase{"P-384", 4, 384}, CurveCase{"P-521", 5, 521}}) {
    SCOPED_TRACE(cc.group);
    const uint32_t coord = (cc.bits + 7) / 8;
    // The signing call takes a non-const key, although signing leaves the key's value unchanged.
    EVP_PKEY* key = const_cast<EVP_PKEY*>(EcKey(cc.group));
    // r and s differ from one signature to the next, so repeating raises the chance of meeting
    // sign octets and shortened values.
    for (int i = 0; i < 8; ++i) {
      const uint8_t msg[4] = {1, 2, 3, static_cast<uint8_t>(i)};
      EVP_MD_CTX* md = EVP_MD_CTX_new();
      size_t sig_len = 0;
      ASSERT_EQ(1, EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key));
      // Without a buffer this reports the largest possible size; the signature may turn out
      // shorter, hence the resize after signing.
      ASSERT_EQ(1, EVP_DigestSign(md, nullptr, &sig_len, msg, sizeof(msg)));
      Bytes sig(sig_len);
      ASSERT_EQ(1, EVP_DigestSign(md, sig.data(), &sig_len, msg, sizeof(msg)));
      sig.resize(sig_len);
      EVP_MD_CTX_free(md);

      // d2i_ECDSA_SIG moves the pointer past what it has parsed, so it gets a copy and sig stays
      // usable.
      const unsigned char* p = sig.data();
      ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
      ASSERT_NE(nullptr, es);
      Bytes r(coord), s(coord);
      // Pads on the left to the coordinate width, the same layout the decoder has to produce.
      BN_bn2binpad(ECDSA_SIG_get0_r(es), r.data(), coord);
      BN_bn2binpad(ECDSA_SIG_get0_s(es), s.data(), coord);
      // r and s belong to the ECDSA_SIG, so it can be freed only after both have been copied out.
      ECDSA_SIG_free(es);

      uint8_t raw[132];
      uint32_t raw_len = sizeof(raw);
      ASSERT_EQ(TEE_SUCCESS, vx_ec_sign_decode(EcdsaAlg(cc.curve), sig.data(),
                                               sig.size(), raw, &raw_len));
      ASSERT_EQ(2 * coord, raw_len);
      EXPECT_EQ(Cat({r, s}), Bytes(raw, raw + raw_len));

      // Enough for P-521, the longest: two INTEGERs of at most 68 octets and a three-octet header
      // make 139.
      uint8_t der[150];
      uint32_t der_len = sizeof(der);
      ASSERT_EQ(TEE_SUCCESS, vx_ec_sign_encode(raw, raw_len, der, &der_len));
      // DER allows one encoding for a given pair, so equality by bytes is a fair demand: minimal
      // INTEGERs and the shortest length form.
      EXPECT_EQ(sig, Bytes(der, der + der_len));
    }
  }
}

TEST(EcdsaSignature, SignByteAndPadding) {
  // P-256: r with its top bit set, s with leading zero octets.
  Bytes r(32, 0x00), s(32, 0x00);
  // With the top bit set, r would read as negative; it needs a 00 in front and grows to 33 octets.
  r[0] = 0x80;
  r[31] = 0x01;
  // s has 30 leading zero octets, which must go. The remaining 7F 02 has its top bit clear and
  // needs no sign octet.
  s[30] = 0x7F;
  s[31] = 0x02;
  const Bytes raw = Cat({r, s});
  uint8_t der[80];
  uint32_t der_len = sizeof(der);
  ASSERT_EQ(TEE_SUCCESS,
            vx_ec_sign_encode(raw.data(), raw.size(), der, &der_len));
  const Bytes expected =
      Tlv(0x30, Cat({Tlv(0x02, Cat({{0x00}, r})), Tlv(0x02, {0x7F, 0x02})}));
  // The INTEGERs take 35 and 4 octets, so the whole signature is 41 octets long.
  EXPECT_EQ(expected, Bytes(der, der + der_len));
  // Exactly two P-256 halves, the smallest capacity the decoder can accept for this curve.
  uint8_t back[64];
  uint32_t back_len = sizeof(back);
  ASSERT_EQ(TEE_SUCCESS,
            vx_ec_sign_decode(EcdsaAlg(3), der, der_len, back, &back_len));
  // Decoding undoes both steps: the sign octet is dropped and s gets its 30 zeros back, without
  // which the halves could not be told apart.
  EXPECT_EQ(raw, Bytes(back, back + back_len));
}

TEST(EcdsaSignature, Refusals) {
  const Bytes r(32, 0x11);
  const Bytes good = Tlv(0x30, Cat({Tlv(0x02, r), Tlv(0x02, r)}));
  // The top bit of 0x11 is clear, so all 33 octets are value. A 33-octet INTEGER with a leading 00
  // would be accepted, as SignByteAndPadding shows.
  const Bytes long_r =
      Tlv(0x30, Cat({Tlv(0x02, Bytes(33, 0x11)), Tlv(0x02, r)}));
  uint8_t raw[132];
  // cap is the capacity passed in while the buffer itself stays at 132 octets. 63 is one short of
  // the 64 that P-256 needs. In the last case the signature is well formed, but its 32-octet
  // values exceed the 24 of the curve named by the identifier.
  struct Case {
    const char* name;
    uint32_t alg;
    Bytes der;
    uint32_t cap;
    TEE_Result res;
    const char* log;
  } cases[] = {
      {"unknown curve digit", 0x70064041u, good, 132, TEE_ERROR_BAD_PARAMETERS,
       "Unknown curve: 0x70064041"},
      {"trailing byte", EcdsaAlg(3), Cat({good, {0x00}}), 132, 0xFFFFFFFFu,
       "asn1_sign data_len is not match"},
      {"r longer than the coordinate", EcdsaAlg(3), long_r, 132,
       TEE_ERROR_BAD_FORMAT, nullptr},
      {"s missing", EcdsaAlg(3), Tlv(0x30, Tlv(0x02, r)), 132,
       TEE_ERROR_BAD_FORMAT, "asn1_sign has not a ASN1_INTEGER."},
      {"output too small", EcdsaAlg(3), good, 63, TEE_ERROR_SHORT_BUFFER,
       nullptr},
      {"P-192 fits 24 octets only", EcdsaAlg(1), good, 132,
       TEE_ERROR_BAD_FORMAT, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture trace;
    // Loaded anew for each case, because the decoder reads its capacity from it and may write its
    // result there.
    uint32_t raw_len = c.cap;
    EXPECT_EQ(c.res, vx_ec_sign_decode(c.alg, c.der.data(), c.der.size(), raw,
                                       &raw_len));
    if (c.log != nullptr) {
      EXPECT_TRUE(trace.Contains(c.log)) << trace.All();
    }
  }
  // A zero half is no signature; an odd length has no halves.
  const Bytes zero_r = Cat({Bytes(32, 0), r});
  uint8_t der[80];
  uint32_t der_len = sizeof(der);
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_ec_sign_encode(zero_r.data(), zero_r.size(), der, &der_len));
  der_len = sizeof(der);
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            vx_ec_sign_encode(r.data(), 31, der, &der_len));
  // The signature needs 2 + 34 + 34 = 70 octets, so 10 can't hold even the first INTEGER.
  der_len = 10;
  const Bytes ok = Cat({r, r});
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER,
            vx_ec_sign_encode(ok.data(), ok.size(), der, &der_len));
}

}  // namespace
