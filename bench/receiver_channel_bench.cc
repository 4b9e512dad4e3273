// Decode rates of the DSSS receiver through a small simulated channel, the
// receiver at its defaults side by side with the receiver options (opt-in;
// not part of the test run).
//
// The channel (bench/testing/simulated_channel.h) is deliberately small and seeded, a
// stand-in until the command-line tool's channel library replaces it:
//   - Doppler as time-scaling: the received signal is the sent one read at
//     (c + v) / c times its rate (windowed-sinc interpolation), so carrier
//     and frame period scale together, as they do for a moving phone;
//   - room echo: a velvet-noise impulse response (sparse random +-1 taps,
//     4000 per second) under an exponential decay of the given RT60, scaled
//     to the given direct-to-reverberant ratio, after a unit direct path;
//   - white Gaussian noise at a signal-to-noise ratio against the token's
//     mean power (full band, as ondelnet_robustness_bench);
//   - a speech-like interferer: voiced harmonics of a wandering 100-220 Hz
//     pitch through three formant resonators, with unvoiced high-passed
//     noise bursts, under a 4 Hz syllable envelope; or a mono 16-bit WAV
//     file given with --speech_wav (espeak-ng can make one:
//     espeak-ng -w speech.wav "some text"; Debian package espeak-ng).
//
// Usage:
//   receiver_channel_bench doppler [trials]      speeds 0 .. 1.2 m/s, 10 dB
//   receiver_channel_bench echo [trials]         RT60 x DRR grid, 10 dB
//   receiver_channel_bench noise [trials]        one token and two, SNR grid
//   receiver_channel_bench speech [trials]       speech level grid, 10 dB
//   receiver_channel_bench false [seconds]       noise, speech, music; no token
//   receiver_channel_bench dtmf [trials]         DTMF token, speech levels
//   receiver_channel_bench dtmf_tilt [trials]    DTMF token, uneven response
//   receiver_channel_bench false_dtmf [seconds]  DTMF false tokens, same mix
//   receiver_channel_bench speed [trials]        decoder time per token
//   receiver_channel_bench list [trials]         CRC-protected single tokens
//                                                in strong noise through the
//                                                modem facade, with and
//                                                without crc_list_decoding
//   receiver_channel_bench false_list [seconds]  the same three receivers'
//                                                false tokens with CRC
//   receiver_channel_bench list_wrong [trials [snr]]  tokens without a CRC
//                                                read with one, list decoding
//                                                on: its wrong-token rate
// --options a,b names the options of the second column (all by default:
// track_frame_period,select_signal_frames); --speech_wav FILE replaces the
// synthetic speech; --peak_threshold T lowers the acquisition threshold of
// the list rows' receivers (so that noise forms groups).
// Every sweep prints the default receiver and the receiver with the options
// on, per point: decoded as the best candidate / trials, and (any N) the
// trials where one of the candidates returned is the token.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/ondelnet/crc16_coder.h"
#include "audio/ondelnet/dtmf/dtmf_decoder.h"
#include "audio/ondelnet/dtmf/dtmf_encoder.h"
#include "audio/ondelnet/ondelnet_decoder.h"
#include "audio/ondelnet/ondelnet_encoder.h"
#include "audiomodem/audio_modem_decoder.h"
#include "bench/testing/simulated_channel.h"

namespace audio_ondelnet {
namespace {

constexpr float kRate = simulated_channel::kSampleRate;
constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfSound = 340.0;
constexpr size_t kBlock = 4096;

std::vector<float> g_speech_file;  // from --speech_wav, unit power

// |num_samples| of speech of unit power, from the file when one was given.
std::vector<float> Speech(size_t num_samples, std::mt19937* rng) {
  if (g_speech_file.empty()) {
    return simulated_channel::SyntheticSpeech(num_samples, rng);
  }
  std::vector<float> out(num_samples);
  size_t offset = (*rng)() % g_speech_file.size();
  for (size_t i = 0; i < num_samples; ++i) {
    out[i] = g_speech_file[(offset + i) % g_speech_file.size()];
  }
  return out;
}

struct Condition {
  double speed = 0.0;      // m/s, towards the microphone
  double rt60 = 0.0;       // s; 0: no room
  double drr_db = 0.0;     // direct-to-reverberant ratio
  double snr_db = 10.0;    // white noise against the token's mean power
  double speech_db = -200.0;  // speech power against the token's, dB
  int repeats = 1;         // copies of the token back to back
  bool with_crc = false;   // the last 2 bytes are the CRC of the first 6
};

// The second column's receiver: the options on, or with --frame_width N
// the default receiver smoothing over N frames instead of 9 (a diagnosis of
// the Doppler limit: the smoothing across frames at one fixed position).
int g_frame_width = 0;
// --options a,b: the options of the second column (default: all).
std::string g_options = "track_frame_period,select_signal_frames";

float g_max_speed = 0.0f;  // --max_speed: max_meters_per_second of column 2
int g_candidates = 0;      // --candidates: max_candidates_to_return of column 2

DsssDecoderParams ImprovedParams() {
  DsssDecoderParams params;
  if (g_max_speed > 0.0f) params.max_meters_per_second = g_max_speed;
  if (g_candidates > 0) {
    params.max_candidates_to_return = g_candidates;
    params.max_candidates_rank = std::max(params.max_candidates_rank, g_candidates);
  }
  if (g_frame_width > 0) {
    params.peak_filter_frame_width = g_frame_width;
    return params;
  }
  params.receiver_options.track_frame_period =
      g_options.find("track_frame_period") != std::string::npos;
  params.receiver_options.select_signal_frames =
      g_options.find("select_signal_frames") != std::string::npos;
  return params;
}

struct Trial {
  std::vector<uint8_t> bytes;
  std::vector<float> audio;
};

Trial MakeTrial(const Condition& c, std::mt19937* rng) {
  DsssEncoderParams encoder_params;
  encoder_params.broadcast_sample_rate = kRate;
  DsssEncoder encoder(std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()),
                      encoder_params);
  Trial trial;
  trial.bytes.resize(8);
  for (uint8_t& b : trial.bytes) b = static_cast<uint8_t>((*rng)());
  if (c.with_crc) {
    trial.bytes.resize(6);
    Crc16Coder(Crc16CoderParams{6}).AddCrc(&trial.bytes);
  }
  std::vector<float> token;
  encoder.Encode(trial.bytes, &token);
  double power = 0.0;
  for (float& v : token) {
    v *= 32767.0f;
    power += static_cast<double>(v) * v;
  }
  power /= token.size();
  const int before = 2000 + static_cast<int>((*rng)() % 8000);
  std::vector<float> signal(before, 0.0f);
  for (int r = 0; r < c.repeats; ++r) signal.insert(signal.end(), token.begin(), token.end());
  signal.resize(signal.size() + 8000, 0.0f);
  if (c.speed != 0.0) {
    signal = simulated_channel::TimeScale(
        signal, (kSpeedOfSound + c.speed) / kSpeedOfSound);
  }
  if (c.rt60 > 0.0) {
    signal = simulated_channel::Reverberate(signal, c.rt60, c.drr_db, rng);
  }
  if (c.speech_db > -100.0) {
    const std::vector<float> speech = Speech(signal.size(), rng);
    const float gain =
        static_cast<float>(std::sqrt(power * std::pow(10.0, c.speech_db / 10.0)));
    for (size_t i = 0; i < signal.size(); ++i) signal[i] += gain * speech[i];
  }
  simulated_channel::AddWhiteNoise(power / std::pow(10.0, c.snr_db / 10.0), rng,
                                   &signal);
  trial.audio = std::move(signal);
  return trial;
}

// Feeds |audio| to |decoder| in capture-sized blocks.
void FeedInBlocks(const std::vector<float>& audio, DsssDecoder* decoder) {
  std::vector<float> block;
  for (size_t pos = 0; pos < audio.size(); pos += kBlock) {
    const size_t n = std::min(kBlock, audio.size() - pos);
    block.assign(audio.begin() + pos, audio.begin() + pos + n);
    decoder->ProcessSamples(block);
  }
}

// Whether the decoder's best candidate is the sent token; |in_candidates|
// counts the trials where any candidate is (a caller checking a CRC finds
// those).
bool Decode(const DsssDecoderParams& params, const Trial& trial, double* seconds,
            int* in_candidates) {
  const auto start = std::chrono::steady_clock::now();
  DsssDecoder decoder(std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()),
                      params);
  decoder.Initialize(1, kRate);
  FeedInBlocks(trial.audio, &decoder);
  DecodeResults results;
  const bool found = decoder.GetToken(&results);
  *seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                  .count();
  const bool ok = found && results.token_candidates[0].bytes == trial.bytes;
  for (const TokenCandidate& c : results.token_candidates) {
    if (c.bytes == trial.bytes) {
      ++*in_candidates;
      break;
    }
  }
  if (!ok && std::getenv("RECEIVER_BENCH_VERBOSE") != nullptr) {
    int differing = -1;
    if (found) {
      differing = 0;
      for (size_t i = 0; i < trial.bytes.size(); ++i) {
        differing += results.token_candidates[0].bytes[i] != trial.bytes[i];
      }
    }
    std::printf("  miss: found %d, group frames %zu, candidates %zu, first "
                "time %.3f s, slots %zu, bytes wrong %d\n",
                found ? 1 : 0, results.times.size(),
                results.token_candidates.size(),
                results.times.empty() ? -1.0f : results.times[0],
                results.slot_scores.size(), differing);
  }
  return ok;
}

struct PointResult {
  int base = 0, improved = 0;
  int base_any = 0, improved_any = 0;  // in any candidate
  double base_seconds = 0.0, improved_seconds = 0.0;
};

PointResult RunPoint(const Condition& c, int trials, unsigned seed) {
  std::mt19937 rng(seed);
  PointResult r;
  const DsssDecoderParams base;
  const DsssDecoderParams improved = ImprovedParams();
  for (int t = 0; t < trials; ++t) {
    const Trial trial = MakeTrial(c, &rng);
    r.base += Decode(base, trial, &r.base_seconds, &r.base_any) ? 1 : 0;
    r.improved +=
        Decode(improved, trial, &r.improved_seconds, &r.improved_any) ? 1 : 0;
  }
  return r;
}

void PrintRow(const char* label, const PointResult& r, int trials) {
  std::printf("%-28s default %3d/%-3d (any %3d)  options %3d/%-3d (any %3d)\n",
              label, r.base, trials, r.base_any, r.improved, trials,
              r.improved_any);
  std::fflush(stdout);
}

void SweepDoppler(int trials) {
  std::printf("Doppler sweep: relative speed, white noise 10 dB\n");
  for (double v : {0.0, 0.25, 0.5, 0.75, 0.8, 0.85, 0.9, 0.95, 1.0, 1.1, 1.2}) {
    for (double sign : {1.0, -1.0}) {
      if (v == 0.0 && sign < 0) continue;
      Condition c;
      c.speed = sign * v;
      char label[64];
      std::snprintf(label, sizeof(label), "v %+5.2f m/s", c.speed);
      PrintRow(label, RunPoint(c, trials, 100 + static_cast<unsigned>(v * 100 + sign)),
               trials);
    }
  }
}

void SweepEcho(int trials) {
  std::printf("Echo sweep: RT60 x direct-to-reverberant ratio, noise 10 dB\n");
  for (double rt60 : {0.3, 0.4, 0.6, 0.8, 1.0}) {
    for (double drr : {10.0, 5.0, 0.0, -5.0, -10.0}) {
      Condition c;
      c.rt60 = rt60;
      c.drr_db = drr;
      char label[64];
      std::snprintf(label, sizeof(label), "RT60 %.1f s DRR %+3.0f dB", rt60, drr);
      PrintRow(label, RunPoint(c, trials, 200 + static_cast<unsigned>(rt60 * 10 + drr)),
               trials);
    }
  }
}

void SweepNoise(int trials) {
  std::printf("White-noise sweep: one token and the token twice\n");
  for (int repeats : {1, 2}) {
    for (double snr : {-5.0, -10.0, -12.5, -15.0, -17.5, -20.0}) {
      Condition c;
      c.snr_db = snr;
      c.repeats = repeats;
      char label[64];
      std::snprintf(label, sizeof(label), "%d token(s) SNR %+5.1f dB", repeats, snr);
      PrintRow(label, RunPoint(c, trials, 300 + static_cast<unsigned>(repeats * 100 - snr)),
               trials);
    }
  }
}

void SweepSpeech(int trials) {
  std::printf("Speech sweep: speech power against the token's, noise 10 dB\n");
  for (double level : {-10.0, 0.0, 10.0, 20.0, 30.0}) {
    Condition c;
    c.speech_db = level;
    char label[64];
    std::snprintf(label, sizeof(label), "speech %+3.0f dB", level);
    PrintRow(label, RunPoint(c, trials, 400 + static_cast<unsigned>(level + 50)), trials);
  }
}

// Distinct tokens one receiver reports over |seconds| of noise, speech and
// music with no token, fed in blocks and asked every |query_seconds| as an
// application would; |crc| tells the ones whose last two bytes are the CRC
// of the others. |query| fills the candidates of one call, or returns false
// when the receiver has nothing to report (the last report then stands).
template <typename Process, typename Query>
void CountFalseTokensOf(const char* column, double seconds, const Crc16Coder& crc,
                        unsigned seed, double query_seconds, Process process,
                        Query query) {
  std::mt19937 rng(seed);
  const size_t chunk = static_cast<size_t>(10.0 * kRate);
  const size_t query_every = static_cast<size_t>(query_seconds * kRate);
  int64_t reported = 0, crc_passed = 0;
  size_t since_query = 0;
  std::vector<std::vector<uint8_t>> last;
  std::vector<TokenCandidate> candidates;
  const auto start = std::chrono::steady_clock::now();
  for (double done = 0.0; done < seconds; done += 10.0) {
    // Minutes in turn of white noise, of speech and of music, each of the
    // latter two loud over weak noise.
    std::vector<float> audio(chunk, 0.0f);
    const int kind = static_cast<int>(done / 60.0) % 3;
    if (kind == 1) audio = Speech(chunk, &rng);
    if (kind == 2) audio = simulated_channel::SyntheticMusic(chunk, &rng);
    for (float& v : audio) v *= 3000.0f;
    simulated_channel::AddWhiteNoise(kind == 0 ? 1.0e6 : 1.0e4, &rng, &audio);
    std::vector<float> block;
    for (size_t pos = 0; pos < audio.size(); pos += kBlock) {
      const size_t n = std::min(kBlock, audio.size() - pos);
      block.assign(audio.begin() + pos, audio.begin() + pos + n);
      process(block);
      since_query += n;
      if (since_query < query_every) continue;
      since_query = 0;
      if (!query(&candidates)) continue;
      // A token in the history is reported by every call until it leaves
      // it: count distinct reports only.
      std::vector<std::vector<uint8_t>> now;
      for (const TokenCandidate& t : candidates) {
        now.push_back(t.bytes);
        if (std::find(last.begin(), last.end(), t.bytes) != last.end()) continue;
        ++reported;
        if (crc.CheckCrc(t.bytes)) ++crc_passed;
      }
      last = now;
    }
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-8s distinct candidates %lld, passing CRC %lld (%.0fx real time)\n",
              column, static_cast<long long>(reported),
              static_cast<long long>(crc_passed), seconds / elapsed);
  std::fflush(stdout);
}

// The DSSS receiver's false tokens, 8-byte tokens read as 6 message bytes
// and a CRC.
void CountFalseTokens(double seconds) {
  std::printf("False tokens over %.0f s of noise, speech and music (no token "
              "sent)\n",
              seconds);
  const Crc16Coder crc(Crc16CoderParams{6});
  for (int which = 0; which < 2; ++which) {
    const DsssDecoderParams params = which == 0 ? DsssDecoderParams() : ImprovedParams();
    DsssDecoder decoder(std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()),
                        params);
    decoder.Initialize(1, kRate);
    CountFalseTokensOf(
        which == 0 ? "default" : "options", seconds, crc, 500, 0.367,
        [&](const std::vector<float>& block) { decoder.ProcessSamples(block); },
        [&](std::vector<TokenCandidate>* candidates) {
          DecodeResults results;
          if (!decoder.GetToken(&results)) return false;
          *candidates = std::move(results.token_candidates);
          return true;
        });
  }
}

// What a fresh DTMF receiver reads in |audio|, fed in blocks.
DtmfDecodeResults DecodeDtmf(const DtmfDecoderParams& params,
                             const std::vector<float>& audio) {
  DtmfDecoder decoder(params);
  decoder.Init(kRate, 1);
  std::vector<float> block;
  for (size_t pos = 0; pos < audio.size(); pos += kBlock) {
    const size_t n = std::min(kBlock, audio.size() - pos);
    block.assign(audio.begin() + pos, audio.begin() + pos + n);
    decoder.ProcessSamples(block);
  }
  return decoder.GetToken();
}

// DTMF tokens (the default 5-byte plan) under speech: the default receiver
// and one with receiver_options.dtmf_common_tone_level, or with
// --dtmf_weight W the default receiver with W as the tone normalisation's
// cross_frequency_weight (default 0.05).
float g_dtmf_weight = 0.0f;

void SweepDtmfSpeech(int trials) {
  std::printf("DTMF under speech: speech power against the token's, noise "
              "30 dB below\n");
  const DtmfEncoder encoder{DtmfEncoderParams()};
  DtmfDecoderParams improved;
  if (g_dtmf_weight > 0.0f) {
    improved.tone_normalization_params.cross_frequency_weight = g_dtmf_weight;
  } else {
    improved.receiver_options.dtmf_common_tone_level = true;
  }
  for (double level : {-100.0, -20.0, -10.0, -5.0, 0.0, 5.0}) {
    std::mt19937 rng(700 + static_cast<unsigned>(level + 50));
    int base = 0, better = 0;
    for (int t = 0; t < trials; ++t) {
      std::vector<uint8_t> bytes(5);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      std::vector<float> token;
      encoder.Encode(bytes, &token);
      double power = 0.0;
      for (float& v : token) {
        v *= 20000.0f;
        power += static_cast<double>(v) * v;
      }
      power /= token.size();
      const int before = 4000 + static_cast<int>(rng() % 8000);
      std::vector<float> audio(before, 0.0f);
      audio.insert(audio.end(), token.begin(), token.end());
      audio.resize(audio.size() + 8000, 0.0f);
      const std::vector<float> speech = Speech(audio.size(), &rng);
      const float gain = level < -50.0 ? 0.0f :
          static_cast<float>(std::sqrt(power * std::pow(10.0, level / 10.0)));
      for (size_t i = 0; i < audio.size(); ++i) audio[i] += gain * speech[i];
      simulated_channel::AddWhiteNoise(power / 1000.0, &rng, &audio);
      for (int which = 0; which < 2; ++which) {
        const DtmfDecodeResults results =
            DecodeDtmf(which == 0 ? DtmfDecoderParams() : improved, audio);
        const bool ok = !results.token_candidates.empty() &&
                        results.token_candidates[0].bytes == bytes;
        if (!ok && std::getenv("RECEIVER_BENCH_VERBOSE") != nullptr) {
          std::printf("  miss (%s): %zu candidates, start at %d\n",
                      which == 0 ? "default" : "options",
                      results.token_candidates.size(), before);
        }
        (which == 0 ? base : better) += ok ? 1 : 0;
      }
    }
    std::printf("speech %+6.1f dB             default %3d/%-3d  options %3d/%-3d\n",
                level, base, trials, better, trials);
    std::fflush(stdout);
  }
}

// DTMF tokens through an uneven speaker response, the cost side of the
// common tone level: a one-pole low-pass at each corner frequency (the
// plan's tones span 740 to 2960 Hz), noise 20 dB below, no speech.
void SweepDtmfTilt(int trials) {
  std::printf("DTMF through a low-pass speaker response, noise 20 dB below\n");
  const DtmfEncoder encoder{DtmfEncoderParams()};
  DtmfDecoderParams improved;
  improved.receiver_options.dtmf_common_tone_level = true;
  for (double corner : {20000.0, 2000.0, 1000.0, 500.0, 250.0}) {
    std::mt19937 rng(800 + static_cast<unsigned>(corner));
    int ok[2] = {0, 0};
    const double a = std::exp(-2.0 * kPi * corner / kRate);
    for (int t = 0; t < trials; ++t) {
      std::vector<uint8_t> bytes(5);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      std::vector<float> token;
      encoder.Encode(bytes, &token);
      std::vector<float> audio(4000 + rng() % 8000, 0.0f);
      for (float v : token) audio.push_back(20000.0f * v);
      audio.resize(audio.size() + 8000, 0.0f);
      double y = 0.0, power = 0.0;
      for (float& v : audio) {
        y = (1.0 - a) * v + a * y;
        v = static_cast<float>(y);
        power += y * y;
      }
      power /= audio.size();
      simulated_channel::AddWhiteNoise(power / 100.0, &rng, &audio);
      for (int which = 0; which < 2; ++which) {
        const DtmfDecodeResults results =
            DecodeDtmf(which == 0 ? DtmfDecoderParams() : improved, audio);
        ok[which] += !results.token_candidates.empty() &&
                     results.token_candidates[0].bytes == bytes;
      }
    }
    std::printf("corner %7.0f Hz            default %3d/%-3d  options %3d/%-3d\n",
                corner, ok[0], trials, ok[1], trials);
    std::fflush(stdout);
  }
}

// The DTMF receiver's false tokens over the same mix as CountFalseTokens,
// 5-byte tokens read as 3 message bytes and a CRC.
void CountFalseDtmfTokens(double seconds) {
  std::printf("DTMF false tokens over %.0f s of noise, speech and music\n",
              seconds);
  const Crc16Coder crc(Crc16CoderParams{3});
  for (int which = 0; which < 2; ++which) {
    DtmfDecoderParams params;
    params.receiver_options.dtmf_common_tone_level = which == 1;
    DtmfDecoder decoder(params);
    decoder.Init(kRate, 1);
    CountFalseTokensOf(
        which == 0 ? "default" : "options", seconds, crc, 900, 0.5,
        [&](const std::vector<float>& block) { decoder.ProcessSamples(block); },
        [&](std::vector<TokenCandidate>* candidates) {
          *candidates = decoder.GetToken().token_candidates;
          return true;
        });
  }
}

// Time of one GetToken on a full 3 s history holding a token in 10 dB of
// noise (after a first call has cached the demodulation), per receiver
// option, against the default; and of a whole 1.2 s capture decoded from
// scratch (ProcessSamples and one GetToken).
void MeasureSpeed(int trials) {
  Condition c;
  c.speed = 0.5;
  std::mt19937 rng(600);
  Trial trial = MakeTrial(c, &rng);
  while (trial.audio.size() < static_cast<size_t>(3.2 * kRate)) {
    trial.audio.insert(trial.audio.end(), trial.audio.begin(), trial.audio.end());
  }
  struct Variant {
    const char* name;
    bool track, select;
  } variants[] = {{"default", false, false},
                  {"track_frame_period", true, false},
                  {"select_signal_frames", false, true},
                  {"both", true, true}};
  // A decoder with |options| that has taken the trial and made its first
  // GetToken (so later calls find the demodulation cached).
  const auto primed = [&trial](const ReceiverOptions& options, DecodeResults* results) {
    DsssDecoderParams params;
    params.receiver_options = options;
    auto decoder = std::make_unique<DsssDecoder>(
        std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()), params);
    decoder->Initialize(1, kRate);
    FeedInBlocks(trial.audio, decoder.get());
    decoder->GetToken(results);
    return decoder;
  };
  // Milliseconds per call of |call|, over |calls| calls.
  const auto ms_per_call = [](int calls, const auto& call) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) call();
    return 1e3 *
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           calls;
  };
  double base_ms = 0.0;
  for (const Variant& v : variants) {
    ReceiverOptions options;
    options.track_frame_period = v.track;
    options.select_signal_frames = v.select;
    DecodeResults results;
    const auto decoder = primed(options, &results);
    const double ms =
        ms_per_call(std::max(20, trials * 10), [&] { decoder->GetToken(&results); });
    if (base_ms == 0.0) base_ms = ms;
    std::printf("GetToken on a 3 s history, %-22s %6.3f ms (ratio %.2f)\n", v.name,
                ms, ms / base_ms);
  }
  {
    // The list of crc_list_decoding on the same group, as the facade makes
    // it when every candidate fails its CRC (the list's CRC checks are
    // noise beside it).
    ReceiverOptions options;
    options.track_frame_period = true;
    options.select_signal_frames = true;
    DecodeResults results;
    const auto decoder = primed(options, &results);
    std::vector<std::vector<uint8_t>> listed;
    const double ms = ms_per_call(std::max(200, trials * 100),
                                  [&] { decoder->ListLikelyTokens(results, &listed); });
    std::printf("ListLikelyTokens on that group (%zu tokens)     %6.3f ms (ratio %.2f "
                "of a default GetToken)\n", listed.size(), ms, ms / base_ms);
  }
  PointResult r = RunPoint(c, trials, 601);
  std::printf("whole 1.2 s capture decoded: default %.2f ms, options %.2f ms "
              "(ratio %.2f)\n",
              1e3 * r.base_seconds / trials, 1e3 * r.improved_seconds / trials,
              r.improved_seconds / r.base_seconds);
}

// The receivers of the list rows: the default, the options of the second
// column, and those with crc_list_decoding as well.
// --peak_threshold T: every list row's receiver with acquisition threshold
// T instead of 5, so that noise forms groups (a stress of the list's gate).
float g_peak_threshold = 0.0f;

DsssDecoderParams ListRowParams(int which) {
  DsssDecoderParams params = which == 0 ? DsssDecoderParams() : ImprovedParams();
  params.receiver_options.crc_list_decoding = which == 2;
  if (g_peak_threshold > 0.0f) params.peak_threshold = g_peak_threshold;
  return params;
}
const char* const kListRowNames[] = {"default", "options", "options+list"};

std::unique_ptr<AudioModemDecoder> MakeModemDecoder(const DsssDecoderParams& params) {
  auto decoder = std::make_unique<AudioModemDecoder>(std::make_unique<DsssDecoder>(
      std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()), params));
  decoder->Initialize(1, kRate);
  return decoder;
}

// Single 8-byte tokens of 6 random message bytes and their CRC in white
// noise, decoded through the modem facade with the CRC checked as an
// application does: decoded (the sent message is among the tokens
// returned), wrong (a token that was not sent passed the CRC), and the
// time of the one query that follows the capture.
void SweepList(int trials) {
  std::printf("CRC-protected single tokens in white noise, decoded with the "
              "CRC checked (6 message bytes + 2)\n");
  const Crc16Coder crc(Crc16CoderParams{6});
  for (double snr : {-12.5, -15.0, -17.5}) {
    Condition c;
    c.snr_db = snr;
    c.with_crc = true;
    std::mt19937 rng(1000 + static_cast<unsigned>(-snr * 10));
    int decoded[3] = {0, 0, 0}, wrong[3] = {0, 0, 0};
    double query_seconds[3] = {0.0, 0.0, 0.0};
    for (int t = 0; t < trials; ++t) {
      const Trial trial = MakeTrial(c, &rng);
      const std::vector<uint8_t> message(trial.bytes.begin(),
                                         trial.bytes.begin() + 6);
      for (int which = 0; which < 3; ++which) {
        std::unique_ptr<AudioModemDecoder> decoder =
            MakeModemDecoder(ListRowParams(which));
        std::vector<float> block;
        for (size_t pos = 0; pos < trial.audio.size(); pos += kBlock) {
          const size_t n = std::min(kBlock, trial.audio.size() - pos);
          block.assign(trial.audio.begin() + pos, trial.audio.begin() + pos + n);
          decoder->ProcessSamples(block);
        }
        std::vector<std::vector<uint8_t>> tokens;
        const auto start = std::chrono::steady_clock::now();
        decoder->GetDecodedTokens(&tokens, 6, 2);
        query_seconds[which] +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                .count();
        bool ok = false;
        for (const std::vector<uint8_t>& m : tokens) {
          if (m == message) {
            ok = true;
          } else {
            ++wrong[which];
          }
        }
        decoded[which] += ok ? 1 : 0;
        if (!ok && which == 2 && std::getenv("RECEIVER_BENCH_VERBOSE") != nullptr) {
          // Where the sent token stands in a list without bounds or gate
          // (-1: not among 20000), and how many symbols the likeliest and
          // the selector's best got wrong (-1: none found). The default
          // waveform: 17 symbols, the spacer 16, 16 message symbols.
          DsssDecoder dsss(std::make_unique<SymbolWaveCoder>(SymbolWaveCoderParams()),
                           ListRowParams(which));
          dsss.Initialize(1, kRate);
          FeedInBlocks(trial.audio, &dsss);
          DecodeResults results;
          dsss.GetToken(&results);
          TokenListParams wide;
          wide.max_tokens = 20000;
          wide.min_token_level = 0.0f;
          wide.choices_per_symbol = 6;
          std::vector<std::vector<int32_t>> listed;
          ListLikelyTokens(results.slot_scores, 17, 16, 16, false, wide, &listed);
          std::vector<int32_t> sent;
          TokenSymbolConverter(4).BytesToSymbols(trial.bytes, &sent);
          int rank = -1;
          for (size_t i = 0; i < listed.size(); ++i) {
            if (listed[i] == sent) {
              rank = static_cast<int>(i);
              break;
            }
          }
          int wrong_symbols = -1;
          if (!listed.empty()) {
            wrong_symbols = 0;
            for (size_t i = 0; i < sent.size(); ++i) wrong_symbols += listed[0][i] != sent[i];
          }
          int selector_wrong = -1;
          if (!results.token_candidates.empty()) {
            selector_wrong = 0;
            for (size_t i = 0; i < sent.size(); ++i)
              selector_wrong += results.token_candidates[0].symbols[i] != sent[i];
          }
          std::printf("  miss: rank in wide list %d of %zu, ML symbols wrong %d, "
                      "selector symbols wrong %d, slots %zu\n",
                      rank, listed.size(), wrong_symbols, selector_wrong,
                      results.slot_scores.size());
        }
      }
    }
    std::printf("1 token SNR %+5.1f dB", snr);
    for (int which = 0; which < 3; ++which) {
      std::printf("  %s %3d/%-3d (wrong %d, query %.1f ms)", kListRowNames[which],
                  decoded[which], trials, wrong[which],
                  1e3 * query_seconds[which] / trials);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
}

// The chance that a listed group gives a wrong token, measured: single
// tokens of 8 random bytes (no CRC: every token that passes is false) in
// white noise at |snr| dB, through the facade with the CRC checked, for the
// receiver with crc_list_decoding; the lists are asked of the decoder
// beside it. Expected false tokens: tokens listed / 65536.
void CountListedWrongTokens(int trials, double snr) {
  std::printf("Tokens without a CRC at %+.1f dB, read with the CRC checked "
              "(every token returned is false)\n", snr);
  Condition c;
  c.snr_db = snr;
  std::mt19937 rng(1100);
  int64_t listed_groups = 0, listed_tokens = 0, returned = 0, passed_by_chance = 0;
  const Crc16Coder crc(Crc16CoderParams{6});
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < trials; ++t) {
    const Trial trial = MakeTrial(c, &rng);
    if (crc.CheckCrc(trial.bytes)) ++passed_by_chance;
    std::unique_ptr<AudioModemDecoder> decoder = MakeModemDecoder(ListRowParams(2));
    std::vector<float> block;
    for (size_t pos = 0; pos < trial.audio.size(); pos += kBlock) {
      const size_t n = std::min(kBlock, trial.audio.size() - pos);
      block.assign(trial.audio.begin() + pos, trial.audio.begin() + pos + n);
      decoder->ProcessSamples(block);
    }
    DecodeResults results;
    decoder->dsss_decoder()->GetToken(&results);
    std::vector<std::vector<uint8_t>> listed;
    decoder->dsss_decoder()->ListLikelyTokens(results, &listed);
    listed_groups += listed.empty() ? 0 : 1;
    listed_tokens += static_cast<int64_t>(listed.size());
    std::vector<std::vector<uint8_t>> tokens;
    decoder->GetDecodedTokens(&tokens, 6, 2);
    returned += static_cast<int64_t>(tokens.size());
    if ((t + 1) % 1000 == 0) {
      std::printf("  %d trials\n", t + 1);
      std::fflush(stdout);
    }
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d trials: groups listed %lld, tokens listed %lld (expected false "
              "%.2f), false tokens returned %lld (sent bytes passing by chance "
              "%lld), %.1f s\n",
              trials, static_cast<long long>(listed_groups),
              static_cast<long long>(listed_tokens), listed_tokens / 65536.0,
              static_cast<long long>(returned),
              static_cast<long long>(passed_by_chance), elapsed);
}

// The false tokens of the list rows' receivers with the CRC checked through
// the modem facade, over the mix of CountFalseTokens: every token returned
// passed its CRC.
void CountFalseListTokens(double seconds) {
  std::printf("False tokens with the CRC checked over %.0f s of noise, speech "
              "and music (no token sent)\n",
              seconds);
  const Crc16Coder crc(Crc16CoderParams{6});
  for (int which = 0; which < 3; ++which) {
    std::unique_ptr<AudioModemDecoder> decoder =
        MakeModemDecoder(ListRowParams(which));
    // Queries that found a group, those whose group got a list, and the
    // tokens listed (each a chance of 1 in 65536 to pass), asked of the
    // decoder beside the facade.
    int64_t grouped_queries = 0, listed_queries = 0, listed_tokens = 0;
    CountFalseTokensOf(
        kListRowNames[which], seconds, crc, 500, 0.367,
        [&](const std::vector<float>& block) { decoder->ProcessSamples(block); },
        [&](std::vector<TokenCandidate>* candidates) {
          if (which == 2) {
            DecodeResults results;
            decoder->dsss_decoder()->GetToken(&results);
            std::vector<std::vector<uint8_t>> listed;
            if (!results.slot_scores.empty()) {
              ++grouped_queries;
              decoder->dsss_decoder()->ListLikelyTokens(results, &listed);
            }
            listed_queries += listed.empty() ? 0 : 1;
            listed_tokens += static_cast<int64_t>(listed.size());
          }
          std::vector<std::vector<uint8_t>> tokens;
          if (!decoder->GetDecodedTokens(&tokens, 6, 2)) return false;
          candidates->clear();
          for (std::vector<uint8_t>& m : tokens) {
            TokenCandidate candidate;
            candidate.bytes = m;
            crc.AddCrc(&candidate.bytes);
            candidates->push_back(std::move(candidate));
          }
          return true;
        });
    if (which == 2) {
      std::printf("         queries with a group %lld, with a list %lld, tokens "
                  "listed %lld\n",
                  static_cast<long long>(grouped_queries),
                  static_cast<long long>(listed_queries),
                  static_cast<long long>(listed_tokens));
    }
  }
}

}  // namespace
}  // namespace audio_ondelnet

int main(int argc, char** argv) {
  using namespace audio_ondelnet;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--speech_wav" && i + 1 < argc) {
      g_speech_file = simulated_channel::ReadWav(argv[++i]);
      std::printf("speech from %s: %zu samples\n", argv[i], g_speech_file.size());
    } else if (a == "--dtmf_weight" && i + 1 < argc) {
      g_dtmf_weight = std::strtof(argv[++i], nullptr);
    } else if (a == "--candidates" && i + 1 < argc) {
      g_candidates = std::atoi(argv[++i]);
    } else if (a == "--peak_threshold" && i + 1 < argc) {
      g_peak_threshold = std::strtof(argv[++i], nullptr);
    } else if (a == "--max_speed" && i + 1 < argc) {
      g_max_speed = std::strtof(argv[++i], nullptr);
    } else if (a == "--options" && i + 1 < argc) {
      g_options = argv[++i];
    } else if (a == "--frame_width" && i + 1 < argc) {
      g_frame_width = std::max(1, std::atoi(argv[++i]));
      std::printf("second column: default receiver, frame width %d\n",
                  g_frame_width);
    } else {
      args.push_back(a);
    }
  }
  const std::string sweep = args.empty() ? "doppler" : args[0];
  std::printf("receiver options of the second column: %s\n", g_options.c_str());
  const int trials = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 20;
  if (sweep == "doppler") {
    SweepDoppler(trials);
  } else if (sweep == "echo") {
    SweepEcho(trials);
  } else if (sweep == "noise") {
    SweepNoise(trials);
  } else if (sweep == "speech") {
    SweepSpeech(trials);
  } else if (sweep == "false") {
    CountFalseTokens(args.size() > 1 ? std::atof(args[1].c_str()) : 3600.0);
  } else if (sweep == "false_dtmf") {
    CountFalseDtmfTokens(args.size() > 1 ? std::atof(args[1].c_str()) : 3600.0);
  } else if (sweep == "dtmf_tilt") {
    SweepDtmfTilt(trials);
  } else if (sweep == "dtmf") {
    SweepDtmfSpeech(trials);
  } else if (sweep == "list") {
    SweepList(trials);
  } else if (sweep == "list_wrong") {
    CountListedWrongTokens(trials, args.size() > 2 ? std::atof(args[2].c_str()) : -15.0);
  } else if (sweep == "false_list") {
    CountFalseListTokens(args.size() > 1 ? std::atof(args[1].c_str()) : 3600.0);
  } else if (sweep == "speed") {
    MeasureSpeed(trials);
  } else {
    std::fprintf(stderr, "unknown sweep %s\n", sweep.c_str());
    return 2;
  }
  std::printf("done\n");
  return 0;
}
