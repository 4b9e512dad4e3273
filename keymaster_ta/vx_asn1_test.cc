/*
 * Checks the DER reader and writer in both directions: fixed encodings are parsed and compared
 * with the expected lengths, and written objects are compared octet by octet or read back. The
 * parsing tables run on exact-size heap copies, and the short-buffer test writes into buffers
 * allocated at exactly the stated capacity, so that an access outside them can be caught. Output
 * variables that a call has to overwrite or clear start at odd values such as 99 or 7. The tests
 * keep no data between them, so their order does not matter.
 */
#include "keymaster_ta/vx_asn1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "keymaster_ta/testing/vx_test_util.h"

namespace {

using vx_test::Bytes;
using vx_test::TraceCapture;

// Exact-size heap copy, so that AddressSanitizer sees any read past the end.
std::unique_ptr<uint8_t[]> Copy(const Bytes& b) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[b.size()]);
  std::copy(b.begin(), b.end(), p.get());
  return p;
}

// Appends n octets of 0x11 so that the object really is as long as its header claims: 04 81 80
// with n = 128 gives 131 octets in all. Without them the reader would refuse the header for
// reaching past the end.
Bytes WithContent(Bytes header, size_t n) {
  header.resize(header.size() + n, 0x11);
  return header;
}

TEST(Asn1GetObject, LengthForms) {
  struct Case {
    const char* name;
    Bytes der;
    uint8_t tag;
    TEE_Result res;
    // Expected results on success; the header counts tag and length octets. For 04 82 01 00 that
    // is 1 + 1 + 2 = 4, with content 0x0100 = 256. The form 04 83 00 01 00 has the same content
    // length but a header of 5, so a length with leading zero octets is accepted on reading.
    uint32_t header, content;
    // Text the trace has to contain, or null when the case makes no demand on the log.
    const char* log;
  } cases[] = {
      {"short form", {0x02, 0x01, 0x05}, 0x02, TEE_SUCCESS, 2, 1, nullptr},
      {"empty content", {0x04, 0x00}, 0x04, TEE_SUCCESS, 2, 0, nullptr},
      {"one length octet", WithContent({0x04, 0x81, 0x80}, 128), 0x04,
       TEE_SUCCESS, 3, 128, nullptr},
      {"0x82 01 00 is 256", WithContent({0x04, 0x82, 0x01, 0x00}, 256), 0x04,
       TEE_SUCCESS, 4, 256, nullptr},
      {"three octets", WithContent({0x04, 0x83, 0x00, 0x01, 0x00}, 256), 0x04,
       TEE_SUCCESS, 5, 256, nullptr},
      {"indefinite",
       {0x30, 0x80, 0x00, 0x00},
       0x30,
       TEE_ERROR_BAD_FORMAT,
       0,
       0,
       "asn1_parse_len error"},
      {"five octets",
       {0x30, 0x85, 0, 0, 0, 0, 1, 0},
       0x30,
       TEE_ERROR_BAD_FORMAT,
       0,
       0,
       "asn1_parse_len error"},
      {"wrong tag",
       {0x02, 0x01, 0x00},
       0x30,
       TEE_ERROR_BAD_FORMAT,
       0,
       0,
       "Expct tag = 30, Actual tag = 02"},
      {"tag only", {0x30}, 0x30, TEE_ERROR_BAD_FORMAT, 0, 0, nullptr},
      {"length octets cut",
       {0x30, 0x82, 0x01},
       0x30,
       TEE_ERROR_BAD_FORMAT,
       0,
       0,
       nullptr},
      {"content past the end",
       {0x30, 0x05, 0x02, 0x01},
       0x30,
       TEE_ERROR_BAD_FORMAT,
       0,
       0,
       nullptr},
      {"four-octet length past the end",
       {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF},
       0x04,
       TEE_ERROR_BAD_FORMAT,
       0,
       0,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture trace;
    auto data = Copy(c.der);
    // Neither 99 is an expected result, so an output the reader forgot to set shows up.
    uint32_t header = 99, content = 99;
    EXPECT_EQ(c.res, asn1_get_object(data.get(), data.get() + c.der.size(),
                                     c.tag, false, &header, &content));
    if (c.res == TEE_SUCCESS) {
      EXPECT_EQ(c.header, header);
      EXPECT_EQ(c.content, content);
    } else {
      // A refused object has to leave the content length at 0, not at the claimed length. The
      // header length is deliberately not part of this check.
      EXPECT_EQ(0u, content);
    }
    if (c.log != nullptr) {
      EXPECT_TRUE(trace.Contains(c.log)) << trace.All();
    }
  }
}

TEST(Asn1GetObject, EmptyInputAndNullArguments) {
  const uint8_t b[2] = {0x30, 0x00};
  uint32_t h = 0, c = 0;
  // With data equal to end there is no tag to read. The pointers are valid, so this is a format
  // error and not a parameter error.
  EXPECT_EQ(TEE_ERROR_BAD_FORMAT, asn1_get_object(b, b, 0x30, false, &h, &c));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            asn1_get_object(nullptr, b + 2, 0x30, false, &h, &c));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            asn1_get_object(b, b + 2, 0x30, false, nullptr, &c));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            asn1_get_object(b, b + 2, 0x30, false, &h, nullptr));
}

// The sign octet is dropped on reading only if the octet after it has its top bit set. 00 80 01
// therefore yields 80 01, while 00 7F and a lone 00 come back whole.
TEST(Asn1SignByte, StripOnReadAddOnWrite) {
  struct Case {
    const char* name;
    Bytes der;
    Bytes magnitude;  // content after stripping
  } cases[] = {
      {"sign byte before 0x80", {0x02, 0x03, 0x00, 0x80, 0x01}, {0x80, 0x01}},
      {"zero before 0x7F kept", {0x02, 0x02, 0x00, 0x7F}, {0x00, 0x7F}},
      {"single zero kept", {0x02, 0x01, 0x00}, {0x00}},
      {"no leading zero", {0x02, 0x02, 0x7F, 0x01}, {0x7F, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = Copy(c.der);
    const uint8_t* pos = data.get();
    const uint8_t* content = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(TEE_SUCCESS, asn1_read(&pos, data.get() + c.der.size(), 0x02,
                                     true, &content, &len));
    EXPECT_EQ(c.magnitude, Bytes(content, content + len));
    // The cursor has to pass the whole object, a stripped sign octet included; otherwise the next
    // read in a sequence would start inside this one.
    EXPECT_EQ(data.get() + c.der.size(), pos);
  }
  // Written back with the sign byte, 80 01 becomes 02 03 00 80 01 again.
  const Bytes mag = {0x80, 0x01};
  uint8_t out[8];
  uint32_t out_len = 0;
  ASSERT_EQ(TEE_SUCCESS, asn1_set_object(mag.data(), 2, 0x02, true, out,
                                         sizeof(out), &out_len));
  EXPECT_EQ((Bytes{0x02, 0x03, 0x00, 0x80, 0x01}), Bytes(out, out + out_len));
  // Without the flag the magnitude is written as it stands, so the length octet is 02 and not 03.
  ASSERT_EQ(TEE_SUCCESS, asn1_set_object(mag.data(), 2, 0x02, false, out,
                                         sizeof(out), &out_len));
  EXPECT_EQ((Bytes{0x02, 0x02, 0x80, 0x01}), Bytes(out, out + out_len));
}

// The values sit on both sides of each change in form: 127 is the last length in one octet, and
// 128, 256, 65536 and 0x01000000 each need one octet more than the range before. The largest
// uint32_t fills all five octets of the buffer.
TEST(Asn1ComposeLen, MinimalOctets) {
  struct Case {
    uint32_t len;
    Bytes octets;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x80}},
      {255, {0x81, 0xFF}},
      {256, {0x82, 0x01, 0x00}},
      {65535, {0x82, 0xFF, 0xFF}},
      {65536, {0x83, 0x01, 0x00, 0x00}},
      {0x01000000, {0x84, 0x01, 0x00, 0x00, 0x00}},
      {0xFFFFFFFF, {0x84, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    uint8_t out[VX_ASN1_MAX_LEN_OCTETS];
    uint32_t n = 0;
    ASSERT_EQ(TEE_SUCCESS, asn1_compose_len(c.len, out, &n));
    EXPECT_EQ(c.octets, Bytes(out, out + n));
  }
}

// Every capacity below the needed size is refused and nothing is written
// past the capacity (the buffer has exactly that size).
TEST(Asn1SetObject, ShortBuffersAreRefused) {
  for (bool sign : {false, true}) {
    for (uint32_t content_len : {0u, 1u, 127u, 128u, 300u}) {
      SCOPED_TRACE(testing::Message()
                   << "sign " << sign << " len " << content_len);
      // 0x81 has its top bit set, so every non-empty content gets a sign octet when sign is true.
      Bytes content(content_len, 0x81);
      // An empty vector may return a null data pointer, and null content is refused even at length
      // 0, so the empty case points at this octet instead.
      const uint8_t dummy = 0;
      const uint8_t* src = content_len ? content.data() : &dummy;
      const uint32_t encoded = content_len + (sign && content_len ? 1 : 0);
      // Tag plus length octets plus encoded content. The sign octet can push the length into the
      // next form: 127 octets need 2 + 127 = 129 without it, but 3 + 128 = 131 with it.
      const uint32_t need = (encoded < 128   ? 2
                             : encoded < 256 ? 3
                                             : 4) +
                            encoded;
      for (uint32_t cap = 0; cap < need; ++cap) {
        std::unique_ptr<uint8_t[]> out(new uint8_t[cap]);
        uint32_t out_len = 7;
        ASSERT_EQ(TEE_ERROR_SHORT_BUFFER,
                  asn1_set_object(src, content_len, 0x02, sign, out.get(), cap,
                                  &out_len))
            << cap;
        // A refused write has to clear the length, so that a caller cannot take the earlier 7 for
        // octets written.
        EXPECT_EQ(0u, out_len);
      }
      std::unique_ptr<uint8_t[]> out(new uint8_t[need]);
      uint32_t out_len = 0;
      ASSERT_EQ(TEE_SUCCESS, asn1_set_object(src, content_len, 0x02, sign,
                                             out.get(), need, &out_len));
      EXPECT_EQ(need, out_len);
      // What was written reads back to the same content.
      const uint8_t* pos = out.get();
      const uint8_t* got = nullptr;
      uint32_t got_len = 0;
      // Reading with the same flag undoes the writer's sign octet. When sign is false the content
      // starts with 0x81, not 0x00, so nothing is there to strip.
      ASSERT_EQ(TEE_SUCCESS,
                asn1_read(&pos, out.get() + need, 0x02, sign, &got, &got_len));
      EXPECT_EQ(content, Bytes(got, got + got_len));
    }
  }
}

TEST(Asn1SetObject, NullArguments) {
  uint8_t out[4];
  uint32_t n = 0;
  const uint8_t c = 1;
  // Null content is an error even though its length is 0.
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            asn1_set_object(nullptr, 0, 0x02, false, out, 4, &n));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            asn1_set_object(&c, 1, 0x02, false, nullptr, 4, &n));
  EXPECT_EQ(TEE_ERROR_BAD_PARAMETERS,
            asn1_set_object(&c, 1, 0x02, false, out, 4, nullptr));
}

TEST(Asn1Wrap, MovesBodyBehindHeader) {
  Bytes buf(200 + 3, 0);
  // Each body octet holds its own index, so a wrong shift or an overlapping copy in the wrong
  // direction changes what is found below.
  for (int i = 0; i < 200; ++i) buf[i] = static_cast<uint8_t>(i);
  uint32_t total = 0;
  ASSERT_EQ(TEE_SUCCESS, asn1_wrap(0x30, buf.data(), 203, 200, &total));
  EXPECT_EQ(203u, total);
  // A body of 200 octets needs the header 30 81 C8, three octets, so body octet 0 lands at index 3
  // and the last one, 199, at index 202.
  EXPECT_THAT(Bytes(buf.begin(), buf.begin() + 4),
              testing::ElementsAre(0x30, 0x81, 200, 0));
  EXPECT_EQ(199, buf[202]);
  // One octet less than the 203 needed.
  EXPECT_EQ(TEE_ERROR_SHORT_BUFFER,
            asn1_wrap(0x30, buf.data(), 202, 200, &total));
}

}  // namespace
