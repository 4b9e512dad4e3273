// The receive side of the audio modem behind one front: a DSSS decoder, a
// DSSS decoder behind the brisktone gate, or a DTMF decoder, chosen at
// construction.
//
// GetDecodedTokens returns message bytes only. The caller says how a token
// of the engine's length splits into message and check bytes; with 2 check
// bytes every token's CRC (high byte first, see crc16_coder.h) is verified
// and stripped, and tokens that fail are dropped; with the DSSS receiver
// option crc_list_decoding, a group whose candidates all fail gives the
// first of its likeliest tokens that passes.
//
// Threads: one object is used by one thread at a time (its calls share
// scratch buffers and history); distinct objects share no mutable state, so
// different objects may run on different threads at once.
#ifndef AUDIOMODEM_AUDIO_MODEM_DECODER_H_
#define AUDIOMODEM_AUDIO_MODEM_DECODER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/ondelnet/dtmf/dtmf_decoder.h"
#include "audio/ondelnet/ondelnet_decoder.h"
#include "audiomodem/brisktone_decoder.h"

namespace audio_ondelnet {

// One token a query found, with what an application asks for beside its
// bytes.
struct DecodedTokenDetails {
  std::vector<uint8_t> bytes;  // message bytes (check bytes stripped)
  // Start of the token in the stream given to ProcessSamples since the
  // engine was built: behind the brisktone gate in the whole stream, not
  // only the part the gate let through. DTMF starts are exact to a symbol.
  double seconds = 0.0;
  float score = 0.0f;  // the token selector's score
  // Estimated SNR in dB over the received band (token_snr.h); NaN for DTMF.
  float snr_db = 0.0f;
};

class AudioModemDecoder {
 public:
  enum DecoderType : int32_t {
    kDsss = 0,
    kBrisktone = 1,
    kDtmf = 2,
  };

  // Each takes ownership of its engine; a null engine is fatal.
  explicit AudioModemDecoder(std::unique_ptr<DsssDecoder> dsss_decoder);
  explicit AudioModemDecoder(
      std::unique_ptr<BrisktoneDecoder> brisktone_decoder);
  explicit AudioModemDecoder(std::unique_ptr<DtmfDecoder> dtmf_decoder);
  AudioModemDecoder(const AudioModemDecoder&) = delete;
  AudioModemDecoder& operator=(const AudioModemDecoder&) = delete;
  virtual ~AudioModemDecoder();

  // Starts the engine's stream for |num_channels| interleaved channels at
  // |received_sample_rate| Hz (for brisktone, the inner DSSS decoder's).
  void Initialize(int num_channels, float received_sample_rate);

  // Interleaved samples on the 16-bit scale, not normalised. A brisktone
  // engine receives them as 16-bit integers, truncated toward zero (and
  // limited to the 16-bit range; NaN becomes 0).
  void ProcessSamples(const std::vector<float>& samples);

  // |count| raw 16-bit samples for a brisktone engine; no effect on the
  // others.
  void ProcessSamplesWithBrisktone(const int16_t* samples, int count);

  // Fills |decode_results| (required) with the message bytes of the tokens
  // the engine finds, in its order. Refusals, each one error log line and
  // false with |decode_results| untouched, in this order: message and check
  // bytes that do not add up to the token length, num_message_bytes <= 0,
  // num_crc_check_bytes < 0. Otherwise the list is emptied first; false when
  // the engine finds nothing, when check bytes other than 0 or 2 are asked
  // for (logged), or when every token fails its CRC.
  bool GetDecodedTokens(std::vector<std::vector<uint8_t>>* decode_results,
                        int num_message_bytes, int num_crc_check_bytes);

  // GetDecodedTokens with each token's start, score and SNR estimate, in
  // the same order and under the same refusals.
  bool GetDecodedTokenDetails(std::vector<DecodedTokenDetails>* decode_results,
                              int num_message_bytes, int num_crc_check_bytes);

  // The stream's start time (as DecodedTokenDetails::seconds) of |candidate|
  // of a DSSS engine's |group|, and its SNR estimate over the token's
  // frames.
  double DsssCandidateSeconds(const DecodeResults& group, const TokenCandidate& candidate) const;
  float DsssSnrDb(const DecodeResults& group, const TokenCandidate& candidate) const;

  // List decoding for callers that read the engine's candidates themselves:
  // with the receiver option crc_list_decoding on the DSSS engine (or the
  // brisktone gate's inner one), the first of the likeliest tokens of
  // |group| (as the engine's GetToken left it) that passes a 2-byte CRC over
  // |num_message_bytes|, check bytes included, in |token| (required). False,
  // |token| untouched, when the option is off or no listed token passes.
  bool ListCrcPassingToken(const DecodeResults& group, int num_message_bytes,
                           std::vector<uint8_t>* token);

  // Whether a DSSS broadcaster is on the air; always false for DTMF.
  bool DetectBroadcaster();

  // Overwrites the engine's buffered audio (for brisktone only the inner
  // DSSS decoder's; the gate and its detector keep their state).
  void WipeInternalData();

  // Interleaved samples one ProcessSamples call can take safely, from the
  // (inner) engine.
  int GetMaxSafeInputSize() const;

  DecoderType type() const { return type_; }
  // Bytes per token on the air, check bytes included.
  int token_length_bytes() const { return token_length_bytes_; }
  // The engine, or null when it is of another kind.
  DsssDecoder* dsss_decoder() { return dsss_decoder_.get(); }
  BrisktoneDecoder* brisktone_decoder() { return brisktone_decoder_.get(); }
  DtmfDecoder* dtmf_decoder() { return dtmf_decoder_.get(); }

 private:
  // Asks the engine for its tokens' bytes; false when it finds none. With
  // |group| (may be null; DSSS engines only) the decoder's results are kept
  // there for list decoding, and a decoded group without candidates counts
  // as found.
  bool GetEngineTokens(std::vector<DecodedTokenDetails>* tokens,
                       DecodeResults* group);
  // The refusals of GetDecodedTokens, logged.
  bool TokenSplitAccepted(int num_message_bytes, int num_crc_check_bytes) const;
  // GetDecodedTokenDetails after the refusals, into an empty list.
  bool FindTokens(std::vector<DecodedTokenDetails>* decode_results, int num_message_bytes,
                  int num_crc_check_bytes);
  // The start of |candidate|'s token in the DSSS engine's times (a start the
  // selector put a repetition late moved back), and its first slot key.
  double DsssTokenStart(const DecodeResults& group, const TokenCandidate& candidate,
                        int32_t* first_key) const;
  // The DSSS engine (the gate's inner one), or null for DTMF.
  const DsssDecoder* Dsss() const;
  // The DSSS decoder (the brisktone gate's inner one) when its receiver
  // option crc_list_decoding is on; else null.
  DsssDecoder* CrcListDecoder();

  std::unique_ptr<DsssDecoder> dsss_decoder_;            // kDsss only
  std::unique_ptr<DtmfDecoder> dtmf_decoder_;            // kDtmf only
  std::unique_ptr<BrisktoneDecoder> brisktone_decoder_;  // kBrisktone only
  DecoderType type_;                                     // which engine is set
  int32_t token_length_bytes_;  // bytes per token, CRC included
  std::vector<int16_t> pcm_;    // brisktone conversion scratch, reused
};

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_AUDIO_MODEM_DECODER_H_
