// A small seeded channel for the receiver benchmarks: Doppler as time
// scaling, room echo, white noise and speech- and music-like interferers.
// Every signal is at kSampleRate; the same seed gives the same channel.
#ifndef BENCH_TESTING_SIMULATED_CHANNEL_H_
#define BENCH_TESTING_SIMULATED_CHANNEL_H_

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace audio_ondelnet {
namespace simulated_channel {

constexpr float kSampleRate = 44100.0f;

// |input| read at |factor| times its rate (factor > 1: an approaching
// source, everything shorter and higher), by windowed-sinc interpolation.
std::vector<float> TimeScale(const std::vector<float>& input, double factor);

// |input| after a unit direct path plus a velvet-noise tail (sparse random
// +-1 taps, 4000 per second) decaying with |rt60| seconds, scaled to the
// direct-to-reverberant ratio |drr_db|.
std::vector<float> Reverberate(const std::vector<float>& input, double rt60,
                               double drr_db, std::mt19937* rng);

// Adds Gaussian noise of |noise_power| to every sample.
void AddWhiteNoise(double noise_power, std::mt19937* rng,
                   std::vector<float>* audio);

// |num_samples| of a speech-like signal of unit mean power.
std::vector<float> SyntheticSpeech(size_t num_samples, std::mt19937* rng);

// Mono 16-bit PCM samples of a canonical WAV file, brought to kSampleRate
// by time scaling and to unit mean power; empty when there is no data.
std::vector<float> ReadWav(const std::string& path);

// |num_samples| of a music-like signal of unit mean power.
std::vector<float> SyntheticMusic(size_t num_samples, std::mt19937* rng);

}  // namespace simulated_channel
}  // namespace audio_ondelnet

#endif  // BENCH_TESTING_SIMULATED_CHANNEL_H_
