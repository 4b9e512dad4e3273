/*
 * Turns a token into a block of audio: the converter maps bytes to symbols, the spacer goes in
 * front and the optional parity symbol at the end, and each symbol is rendered into its own slot
 * of the output before one gain is applied to the whole block. The constructor settles parameters,
 * window and frame size; the const methods that follow just read them.
 */
#include "audio/ondelnet/dtmf/dtmf_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "audio/dsp/logging.h"

namespace audio_ondelnet {

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
// Blocks quieter than this are left unscaled rather than blown up.
constexpr float kMinPeakToScale = 0x1p-23f;

}  // namespace

DtmfEncoder::DtmfEncoder(const DtmfEncoderParams& params)
    : params_(params),
      alphabet_size_(static_cast<int32_t>(params_.symbol_table.size())),
      converter_(alphabet_size_, params_.spacer_symbol, params_.bytes_in_token),
      frame_size_(GetFrameSize(params_)) {
  // Validation accepts an empty window, so it can run first. The sine window is then built for a
  // frame size known to be positive, and SynthesizeSymbol can read one window value per sample.
  ValidateDtmfEncoderParams(params_);
  if (params_.window_samples.empty()) SetSineWindow(&params_);
}

void DtmfEncoder::Encode(const std::vector<uint8_t>& bytes,
                         std::vector<float>* audio_samples) const {
  EncodeSymbols(converter_.BytesToSymbols(bytes), audio_samples);
}

void DtmfEncoder::EncodeSymbols(const std::vector<int32_t>& token_message_symbols,
                                std::vector<float>* audio_samples) const {
  CHECK(IsValidSymbolSequence(token_message_symbols));
  CHECK(audio_samples);

  std::vector<int32_t> sequence;
  sequence.reserve(token_message_symbols.size() + 2);
  sequence.push_back(params_.spacer_symbol);
  sequence.insert(sequence.end(), token_message_symbols.begin(),
                  token_message_symbols.end());
  if (params_.use_parity_symbol) {
    sequence.push_back(ComputeParitySymbol(alphabet_size_, token_message_symbols));
  }

  const size_t frame_size = static_cast<size_t>(frame_size_);
  audio_samples->assign(sequence.size() * frame_size, 0.0f);
  float* out = audio_samples->data();
  for (size_t s = 0; s < sequence.size(); ++s) {
    SynthesizeSymbol(sequence[s], out + s * frame_size);
  }

  float peak = 0.0f;
  for (const float sample : *audio_samples) peak = std::max(peak, std::fabs(sample));
  // A single gain keeps the frames' relative levels: a peak of 1.6 with max_amplitude 1.0 gives
  // 0.625. The threshold also keeps a silent block from dividing by zero.
  if (peak >= kMinPeakToScale) {
    const float gain = params_.max_amplitude / peak;
    for (float& sample : *audio_samples) sample *= gain;
  }
}

bool DtmfEncoder::IsValidSymbolSequence(const std::vector<int32_t>& symbols) const {
  if (static_cast<int>(symbols.size()) != converter_.symbols_in_token()) {
    return false;
  }
  for (const int32_t symbol : symbols) {
    if (symbol < 0 || symbol >= alphabet_size_ || symbol == params_.spacer_symbol) {
      return false;
    }
  }
  // Symbol strings above the largest token convert to extra bytes.
  return static_cast<int>(converter_.SymbolsToBytes(symbols).size()) ==
         params_.bytes_in_token;
}

void DtmfEncoder::AddTone(float frequency, float* result) const {
  CHECK(result);
  // The phase is i times the increment, not a running sum, so additions build up no error. The
  // product is taken in float and the sine in double; other types would change the samples.
  const float phase_increment = static_cast<float>(
      static_cast<double>(frequency) * kTwoPi / params_.sample_rate);
  for (int i = 0; i < frame_size_; ++i) {
    result[i] += static_cast<float>(
        std::sin(static_cast<double>(phase_increment * static_cast<float>(i))));
  }
}

void DtmfEncoder::SynthesizeSymbol(int symbol, float* result) const {
  CHECK(result);
  // AddTone accumulates, so the frame has to start from zero.
  std::fill(result, result + frame_size_, 0.0f);
  for (const int32_t tone : params_.symbol_table[symbol]) {
    AddTone(params_.tone_frequencies[tone], result);
  }
  const float* window = params_.window_samples.data();
  for (int i = 0; i < frame_size_; ++i) result[i] *= window[i];
}

}  // namespace audio_ondelnet
