// DSSS receiver behind the brisktone gate.
//
// While no broadcaster has been heard (gate closed), incoming 16-bit audio
// only goes through the BrisktoneDetector and into a short pre-buffer of the
// most recent audio; the DSSS decoder sees nothing and token and broadcaster
// queries answer false at once. When the detector fires on a block, the gate
// opens: the DSSS decoder receives the pre-buffer and then every later
// block, and queries are answered by it. A query whose DSSS result is false
// more than kBrisktoneGateHoldMilliseconds after the gate opened or the DSSS
// decoder last confirmed (a true result) closes the gate again. The gate
// only closes through a query: while the caller only delivers audio, an open
// gate stays open.
//
// The pre-buffer holds a fixed time of audio, kBrisktonePreBufferFrames at
// 48 kHz (0.3 s: 14400 samples of 48 kHz mono), raw and interleaved as the
// samples arrived, in whole frames of the DSSS decoder's channel count and
// scaled to its rate, so that the token's start is kept whatever the format.
// At the opening the DSSS decoder receives the whole opening block (however
// long it is) after the newest audio before it, as much as fills the
// pre-buffer's time and never less than kBrisktoneMinLeadFrames at 48 kHz
// (the code period that made the detector fire may have begun in the block
// before). With a block no longer than the pre-buffer that is exactly the
// pre-buffer, ending with the block. The audio reaches the DSSS decoder in
// parts of at most its safe input size, so a long opening block does not
// restart its stream.
//
// Behind the gate the DSSS decoder hears only stretches of the stream, so
// its times are not the stream's; StreamSeconds maps them back.
//
// The owner initialises the inner DSSS decoder itself (dsss_decoder()) and
// asks it for its input limit; the gate needs no initialisation.
//
// Threads: one object is used by one thread at a time (its calls share
// scratch buffers and history); distinct objects share no mutable state, so
// different objects may run on different threads at once.
#ifndef AUDIOMODEM_BRISKTONE_DECODER_H_
#define AUDIOMODEM_BRISKTONE_DECODER_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "audio/ondelnet/ondelnet_decoder.h"
#include "audiomodem/brisktone_detector.h"

namespace audio_ondelnet {

// Frames the pre-buffer holds while the gate is closed, at 48 kHz (other
// rates hold the same time).
constexpr int kBrisktonePreBufferFrames = 14400;
// Least audio before the opening block that the DSSS decoder receives, in
// frames at 48 kHz: two of the detector's code periods.
constexpr int kBrisktoneMinLeadFrames = 4064;
// The gate closes on a false result more than this long after the last
// confirmation.
constexpr int64_t kBrisktoneGateHoldMilliseconds = 1000;

// The wall clock the gate is timed by. Tests pass their own.
using BrisktoneClock = std::function<std::chrono::system_clock::time_point()>;

class BrisktoneDecoder {
 public:
  // Takes ownership of both parts; fatal checks "'dsss_decoder' Must be non
  // NULL" and "'brisktone_detector' Must be non NULL", in that order. An
  // empty |clock| means the system's wall clock. The gate starts closed, the
  // pre-buffer empty.
  BrisktoneDecoder(std::unique_ptr<DsssDecoder> dsss_decoder,
                   std::unique_ptr<BrisktoneDetector> brisktone_detector,
                   BrisktoneClock clock = BrisktoneClock());
  virtual ~BrisktoneDecoder();
  BrisktoneDecoder(const BrisktoneDecoder&) = delete;
  BrisktoneDecoder& operator=(const BrisktoneDecoder&) = delete;

  // Bytes per token on the air: symbols_in_token * bits_per_symbol / 8 of
  // the DSSS decoder.
  int32_t GetTokenLengthBytes() const { return token_length_bytes_; }

  // |samples| points to |count| signed 16-bit samples, interleaved. With the
  // gate closed they are pre-buffered and run through the detector, which
  // may open the gate; with it open they go straight to the DSSS decoder
  // (converted to float without scaling). A null pointer or a count below 1
  // is an empty block.
  void ProcessSamples(const int16_t* samples, int count);

  // With the gate closed false at once; otherwise the DSSS decoder's answer,
  // which also updates the gate.
  bool DetectBroadcaster();

  // With the gate closed false at once, |decode_results| untouched;
  // otherwise GetToken of the DSSS decoder, whose result updates the gate.
  bool GetToken(DecodeResults* decode_results);

  // Wipes the DSSS decoder's data; the gate, the pre-buffer and the detector
  // keep their state.
  void WipeInternalData();

  // The time in the whole stream (seconds of audio given to ProcessSamples)
  // of |dsss_seconds|, a time of the DSSS decoder's stream (as GetToken
  // reports them), placed by the stretch of audio the gate let through in
  // which the DSSS decoder heard |heard_at_seconds|, even when |dsss_seconds|
  // lies before that stretch began: a token's start is found from its
  // frames, and the gate may have opened after the start. Pass a token's
  // last frame as |heard_at_seconds|.
  double StreamSeconds(double dsss_seconds, double heard_at_seconds) const;

  // The inner decoder, for its owner to initialise and query.
  DsssDecoder* dsss_decoder() const { return dsss_decoder_.get(); }
  bool triggered() const { return triggered_ != 0; }
  // The samples waiting in the pre-buffer, oldest first.
  std::vector<int16_t> pre_buffer() const;
  // Samples the pre-buffer holds at most: kBrisktonePreBufferFrames scaled
  // to the DSSS decoder's rate, times its channel count.
  int pre_buffer_capacity() const;

 private:
  // Store of the newest samples while the gate is closed.
  struct SampleBuffer {
    int32_t count = 0;             // samples held
    std::vector<int16_t> samples;  // oldest first; sized to the capacity
  };

  // |frames_at_48k| scaled to the DSSS decoder's rate, in samples of whole
  // frames.
  int SamplesFor(int frames_at_48k) const;
  // Appends a block, keeping the newest samples that fit.
  void PreBuffer(const int16_t* samples, int count);
  // Hands |count| samples to the DSSS decoder as floats, in parts it takes
  // safely.
  void Forward(const int16_t* samples, int count);
  // Closes the gate on a stale false result, or records a confirmation.
  void UpdateGate(bool result);

  std::unique_ptr<DsssDecoder> dsss_decoder_;              // the full decoder
  std::unique_ptr<BrisktoneDetector> brisktone_detector_;  // the gate
  std::unique_ptr<SampleBuffer> pre_buffer_;  // newest samples, gate closed
  int32_t triggered_;                         // the gate is open
  int32_t token_length_bytes_;                // bytes per token on the air
  // When the gate last opened or the DSSS decoder last confirmed; unset
  // until the first opening.
  std::chrono::system_clock::time_point last_confirmation_time_;
  bool has_confirmation_time_;
  BrisktoneClock clock_;               // wall clock of the gate
  int64_t received_frames_ = 0;        // frames given to ProcessSamples
  // Pairs of (DSSS decoder's frame count, stream frame) at the start of each
  // stretch the DSSS decoder heard, oldest first, back to its history.
  std::deque<std::pair<int64_t, int64_t>> stretches_;
  std::vector<float> float_samples_;  // conversion scratch, reused
};

}  // namespace audio_ondelnet

#endif  // AUDIOMODEM_BRISKTONE_DECODER_H_
