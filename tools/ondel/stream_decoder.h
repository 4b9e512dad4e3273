// Decodes an audio stream block by block and reports every token once.
//
// The modem's decoders keep a bounded history and answer "which tokens are
// in it"; asked repeatedly they find the same token again and again. This
// class asks every quarter token, keeps only tokens that have been heard
// completely, and remembers which starts it has reported, so each token on
// the air is reported once, with its start in the stream, its score and its
// CRC result. Memory stays bounded however long the stream is.
//
// A candidate whose CRC fails is held back until its start leaves the
// engine's history: a later query often decodes the same start correctly,
// for example once an earlier, different token (which the DTMF decoder
// folds together with it) has left the history. Only then, or at the end of
// the stream, is it reported as failed.
#ifndef TOOLS_ONDEL_STREAM_DECODER_H_
#define TOOLS_ONDEL_STREAM_DECODER_H_

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "audiomodem/audio_modem_decoder.h"
#include "tools/ondel/modem_options.h"

namespace ondel {

enum class CrcStatus { kNone, kOk, kFailed };

struct DecodedToken {
  double time = 0;                // s from the start of the stream
  std::vector<uint8_t> message;   // the bytes without the CRC
  std::vector<uint8_t> on_air;    // all bytes as received
  float score = 0;
  // The token's signal against the noise around it, in dB (NaN when the
  // modem gives no estimate).
  float snr_db = std::numeric_limits<float>::quiet_NaN();
  CrcStatus crc = CrcStatus::kNone;
};

// A frame start the DSSS decoder's chosen group held, for plots.
struct FrameStart {
  double time;
  float score;
};

class StreamDecoder {
 public:
  // |options| must have passed CheckModemOptions and |rate| CheckSampleRate.
  StreamDecoder(const ModemOptions& options, int rate, int channels);
  ~StreamDecoder();

  // Takes interleaved samples on the 16-bit scale; appends tokens found to
  // |tokens|.
  void Process(const std::vector<float>& samples, std::vector<DecodedToken>* tokens);
  // Ends the stream: a last query, and the held-back failures.
  void Finish(std::vector<DecodedToken>* tokens);

  // Asks the engine every |seconds| (> 0) of audio instead of every
  // quarter token: a live listener reports a token sooner after its end,
  // for the CPU of more queries.
  void SetQueryInterval(double seconds);

  // Seconds of audio taken so far.
  double seconds() const { return static_cast<double>(frames_) / rate_; }
  // Frame starts of every DSSS query so far (kept only when asked for).
  void KeepFrameStarts(bool keep) { keep_frame_starts_ = keep; }
  const std::vector<FrameStart>& frame_starts() const { return frame_starts_; }

 private:
  struct Candidate {
    double time;
    float score;
    std::vector<uint8_t> bytes;
    float snr_db;
  };
  void Feed(const float* samples, size_t count);
  void Query(bool final, std::vector<DecodedToken>* tokens);
  void Candidates(std::vector<Candidate>* candidates);
  // Appends the CRC list decoder's token of |group| when every candidate of
  // it fails its CRC (receiver option crc_list_decoding, 2 check bytes).
  void AddListedToken(const audio_ondelnet::DecodeResults& group,
                      std::vector<Candidate>* candidates);
  // The stream's time of |dsss_time| (the DSSS decoder's), placed by the
  // gated stretch in which it heard |heard_at|.
  double GlobalTime(double dsss_time, double heard_at) const;
  // Whether |candidate| is a token already reported: one with the same
  // start, or, for DTMF, one that the decoder's folding by the token period
  // has moved by whole periods (see Reported in the .cc).
  bool Reported(const Candidate& candidate) const;
  DecodedToken Make(const Candidate& candidate) const;

  ModemOptions options_;
  int rate_;
  int channels_;
  double token_seconds_;
  double frame_seconds_;    // one symbol
  double history_seconds_;  // audio the engine keeps
  std::unique_ptr<audio_ondelnet::AudioModemDecoder> decoder_;
  int64_t frames_ = 0;             // frames taken
  int64_t frames_since_query_ = 0;
  int64_t query_interval_;         // frames
  size_t block_samples_;           // interleaved samples per engine call
  std::vector<int16_t> pcm_;       // brisktone conversion scratch
  std::vector<float> chunk_;
  struct ReportedToken {
    double time;
    std::vector<uint8_t> bytes;
  };
  std::deque<ReportedToken> reported_;  // oldest first
  std::vector<Candidate> failed_;   // CRC failures held back
  bool keep_frame_starts_ = false;
  std::vector<FrameStart> frame_starts_;
};

// All of |samples| through a StreamDecoder in the blocks `ondel decode`
// reads (0.1 s), so a decode in a program and on the command line agree.
std::vector<DecodedToken> DecodeAll(const ModemOptions& options, int rate, int channels,
                                    const std::vector<float>& samples);

// Frames per block that `ondel decode` reads at |rate|.
int64_t DecodeBlockFrames(int rate);

}  // namespace ondel

#endif  // TOOLS_ONDEL_STREAM_DECODER_H_
