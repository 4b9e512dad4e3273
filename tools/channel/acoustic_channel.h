// A reproducible acoustic channel between a loudspeaker and a microphone,
// for testing receivers on recordings instead of rooms.
//
// ApplyChannel takes a recording (any rate and channel count, any scale)
// and plays it, in this order, through:
//   1. padding with silence before and after;
//   2. motion and clocks, as one resampling of the time axis: a sender that
//      approaches at v m/s compresses time by (c + v) / c (Doppler as time
//      scaling, so every frequency and the symbol timing shift together); a
//      receiver whose clock runs ppm parts per million fast takes more
//      samples per true second; and the capture rate, if it differs;
//   3. a room: the direct sound plus an exponentially decaying diffuse tail
//      (Gaussian noise under an envelope falling 60 dB in rt60 seconds,
//      starting after a short pre-delay), scaled so that direct and
//      reverberant energy stand at the given ratio;
//   4. a second microphone channel, when asked: the same room sound delayed
//      and attenuated, with its own noise;
//   5. another recording (speech, music) mixed in at a level relative to
//      the signal, looped to the length;
//   6. white, pink or brown noise at a signal-to-noise ratio;
//   7. gain, then clipping at full scale.
// Levels are relative to the signal's power over its active stretch (from
// the first to the last sample above -60 dB of its peak), so silence
// around a short burst does not change what an SNR means.
//
// Everything random comes from |seed| through a fixed generator, so the
// same call gives the same samples on every platform.
#ifndef TOOLS_CHANNEL_ACOUSTIC_CHANNEL_H_
#define TOOLS_CHANNEL_ACOUSTIC_CHANNEL_H_

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace acoustic_channel {

constexpr double kSpeedOfSound = 343.0;  // m/s in air at 20 degrees C

// Interleaved samples at a rate.
struct Audio {
  int rate = 0;
  int channels = 1;
  std::vector<float> samples;
  int64_t frames() const {
    return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0;
  }
};

enum class NoiseColour { kWhite, kPink, kBrown };

struct ChannelParams {
  uint64_t seed = 1;
  double pad_before = 0;        // s of silence added in front
  double pad_after = 0;         // s of silence added behind
  double speed = 0;             // m/s, positive when approaching
  double clock_ppm = 0;         // receiver clock offset, parts per million
  int output_rate = 0;          // Hz of the capture; 0 keeps the input's
  double rt60 = 0;              // s; 0 is no room
  double drr_db = 10;           // direct-to-reverberant energy ratio
  double predelay = 0.005;      // s between direct sound and tail
  int output_channels = 1;      // 1, or 2 for a second, delayed microphone
  double second_delay = 0.0005; // s the second channel lags
  double second_gain_db = -1;   // level of the second channel
  std::string interferer_path;  // informational; the caller loads it
  double interferer_db = -std::numeric_limits<double>::infinity();  // vs signal
  double snr_db = std::numeric_limits<double>::infinity();
  NoiseColour noise = NoiseColour::kWhite;
  double gain_db = 0;
  double full_scale = 32768;    // clipping limit, in the samples' scale
  bool clip = true;
};

// Checks |params| for values the channel cannot apply; empty when fine,
// else what is wrong.
std::string CheckChannelParams(const ChannelParams& params);

// The channel applied to |input| (mixed down to mono first), with
// |interferer| (any rate and channels; may be empty) mixed in when
// params.interferer_db is finite. |params| must pass CheckChannelParams.
Audio ApplyChannel(const Audio& input, const ChannelParams& params,
                   const Audio& interferer = Audio());

// |input| (mono) resampled so that output sample n is the input at time
// n * step input samples, band-limited to the lower of the two rates.
// Windowed-sinc interpolation; |frames| output samples.
std::vector<float> ResampleByStep(const std::vector<float>& input, double step,
                                  int64_t frames);

// Mean square of |samples| over their active stretch.
double ActivePower(const std::vector<float>& samples);

// Normal deviates from a fixed 64-bit generator; the same sequence on every
// platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  double Uniform();   // in (0, 1)
  double Gaussian();  // mean 0, variance 1

 private:
  uint64_t state_;
  bool has_spare_ = false;
  double spare_ = 0;
};

// |frames| samples of unit-power noise of |colour|.
std::vector<float> MakeNoise(NoiseColour colour, int64_t frames, Random* random);

// The room's impulse response at |rate|: 1 at 0, then the tail. Empty
// response (just the 1) when rt60 is 0.
std::vector<float> RoomResponse(double rt60, double drr_db, double predelay, int rate,
                                Random* random);

// Linear convolution, the length of |signal| (the tail beyond is dropped).
std::vector<float> Convolve(const std::vector<float>& signal,
                            const std::vector<float>& response);

}  // namespace acoustic_channel

#endif  // TOOLS_CHANNEL_ACOUSTIC_CHANNEL_H_
