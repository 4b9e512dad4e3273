/*
 * Compares the facade's audio with that of engines built separately from the same parameters, so
 * no expected samples are stored. A table of size pairs fixes which refusal wins when several
 * apply, the DSSS and DTMF tests hand a finished token straight to an engine to check the appended
 * CRC, and a death test covers null engines. Buffers start with marker values where the code must
 * leave them alone or clear them.
 */
#include "audiomodem/audio_modem_encoder.h"

#include <memory>
#include <string>
#include <vector>

#include "audio/ondelnet/crc16_coder.h"
#include "audio/ondelnet/dtmf/dtmf_encoder.h"
#include "audio/ondelnet/dtmf/dtmf_encoder_params.h"
#include "audio/ondelnet/ondelnet_encoder.h"
#include "audio/ondelnet/ondelnet_params.h"
#include "audio/ondelnet/symbol_wave_coder.h"
#include "audio/ondelnet/testing/error_log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace audio_ondelnet {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;


// Default waveform (16 symbols of 4 bits: 8-byte tokens) at 48 kHz output.
std::unique_ptr<DsssEncoder> MakeDsssEncoder() {
  DsssEncoderParams params;
  params.broadcast_sample_rate = 48000.0f;
  return std::make_unique<DsssEncoder>(
      std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()), params);
}

// Bytes run 11, 22, 33 hex and so on; the largest size used here, 11, ends at BB, so no value
// wraps.
std::vector<uint8_t> Message(int size) {
  std::vector<uint8_t> message;
  for (int i = 0; i < size; ++i) message.push_back(static_cast<uint8_t>(0x11 * (i + 1)));
  return message;
}

TEST(AudioModemEncoderTest, DsssTokenLengthAndRefusalOrder) {
  AudioModemEncoder encoder(MakeDsssEncoder());
  EXPECT_EQ(encoder.type(), AudioModemEncoder::kDsss);
  EXPECT_EQ(encoder.token_length_bytes(), 8);
  EXPECT_EQ(encoder.GetBroadcastSampleRate(), 48000.0f);

  struct Case {
    int message_bytes;
    int crc_bytes;
    const char* refusal;  // null when accepted
  };
  // The sum is tested before the sign: 9 and -1 add to 8 and fail on the sign, while 9 and -2 add
  // to 7 and fail on the sum. The 2147483647 row would overflow a 32-bit sum.
  const Case cases[] = {
      {6, 2, nullptr},
      {8, 0, nullptr},
      {7, 2, "token_bytes.size() and num_crc_check_bytes do not add to correct value"},
      {8, 2, "token_bytes.size() and num_crc_check_bytes do not add to correct value"},
      {0, 8, "Unsupported value for num_crc_check_bytes"},
      {7, 1, "Unsupported value for num_crc_check_bytes"},
      {9, -1, "num_crc_check_bytes must be non-negative"},
      {11, -3, "num_crc_check_bytes must be non-negative"},
      {9, -2, "token_bytes.size() and num_crc_check_bytes do not add to correct value"},
      {8, 2147483647,
       "token_bytes.size() and num_crc_check_bytes do not add to correct value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.message_bytes << " + " << c.crc_bytes);
    std::vector<float> samples = {7.0f};
    ErrorLog log;
    encoder.Encode(Message(c.message_bytes), &samples, c.crc_bytes);
    if (c.refusal == nullptr) {
      EXPECT_EQ(samples.size(), 35249u);
      EXPECT_THAT(log.lines(), IsEmpty());
    } else {
      EXPECT_THAT(samples, ElementsAre(7.0f));  // untouched
      ASSERT_EQ(log.lines().size(), 1u);
      // The leading space and the newline pin the whole message while leaving the log prefix free.
      EXPECT_THAT(log.lines()[0], EndsWith(std::string(" ") + c.refusal + "\n"));
    }
  }
}

TEST(AudioModemEncoderTest, DsssEngineReceivesMessageThenCrcHighByteFirst) {
  AudioModemEncoder encoder(MakeDsssEncoder());
  const std::unique_ptr<DsssEncoder> reference = MakeDsssEncoder();
  std::vector<float> samples;
  encoder.Encode({1, 2, 3, 4, 5, 6}, &samples, 2);
  // CRC-16/KERMIT of 01 02 03 04 05 06.
  std::vector<float> expected;
  std::vector<uint8_t> token = {1, 2, 3, 4, 5, 6};
  Crc16CoderParams crc_params;
  crc_params.num_message_bytes = 6;
  Crc16Coder(crc_params).AddCrc(&token);
  ASSERT_TRUE(reference->Encode(token, &expected));
  EXPECT_EQ(samples, expected);

  std::vector<float> transition;
  encoder.MakeStartTransition(samples, &transition);
  EXPECT_EQ(transition.size(), 240u);  // 5 ms at 48 kHz
  // The last of the 240 transition samples is expected just short of full gain, scaled from the
  // value that ends the token.
  EXPECT_FLOAT_EQ(transition.back(), samples.back() * 240.0f / 241.0f);
}

TEST(AudioModemEncoderTest, DtmfEngineGetsTheCrcAndHasNoTransition) {
  DtmfEncoderParams params;
  params.sample_rate = 48000.0f;
  AudioModemEncoder encoder(std::make_unique<DtmfEncoder>(params));
  EXPECT_EQ(encoder.type(), AudioModemEncoder::kDtmf);
  EXPECT_EQ(encoder.token_length_bytes(), 5);
  EXPECT_EQ(encoder.GetBroadcastSampleRate(), 48000.0f);

  std::vector<float> samples;
  encoder.Encode({'a', 'b', 'c'}, &samples, 2);
  std::vector<float> expected;
  // The check bytes 58 E9 are written out, so this catches a changed CRC or byte order even if
  // Crc16Coder changes with it.
  DtmfEncoder(params).Encode({0x61, 0x62, 0x63, 0x58, 0xE9}, &expected);
  EXPECT_EQ(samples, expected);

  std::vector<float> transition = {1.0f, 2.0f};
  encoder.MakeStartTransition(samples, &transition);
  EXPECT_THAT(transition, IsEmpty());

  ErrorLog log;
  std::vector<float> untouched = {3.0f};
  // Three bytes without a CRC fall short of the 5-byte token, so the sum check refuses them.
  encoder.Encode({'a', 'b', 'c'}, &untouched, 0);
  EXPECT_THAT(untouched, ElementsAre(3.0f));
  EXPECT_EQ(log.lines().size(), 1u);
}

// The typed null pointers select the overload. The check runs while the pointer member is
// initialised, before the token length is read through it.
TEST(AudioModemEncoderDeathTest, NullEngineIsFatal) {
  EXPECT_DEATH(AudioModemEncoder(std::unique_ptr<DsssEncoder>()),
               "'dsss_encoder' Must be non NULL");
  EXPECT_DEATH(AudioModemEncoder(std::unique_ptr<DtmfEncoder>()),
               "'dtmf_encoder' Must be non NULL");
}

}  // namespace
}  // namespace audio_ondelnet
