// The C functions the WebAssembly module exports to ondel.mjs. They only
// marshal: the options are the tool's ModemOptions with its checks, the
// encoder is its EncodeBroadcast (one token, no silence) and the decoder its
// StreamDecoder, so the browser and `ondel` agree on every setting, every
// message and every sample.
//
// Life cycle: every *_new returns an object the caller frees with the
// matching *_free; a null return means the settings were refused and
// ondel_last_error() says why. Pointers returned into an object stay valid
// until the next call on that object.
#include <emscripten/emscripten.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/ondelnet/receiver_options.h"
#include "tools/ondel/modem_options.h"
#include "tools/ondel/stream_decoder.h"
#include "tools/ondel/token_encoder.h"

namespace {

std::string& LastError() {
  static std::string error;
  return error;
}

bool Fail(const std::string& error) {
  LastError() = error;
  return false;
}

// Encoded audio on the 16-bit scale and as 16-bit PCM.
struct Audio {
  std::vector<float> samples;
  std::vector<int16_t> pcm16;
};

// A StreamDecoder taking blocks of any length: a trailing partial frame is
// kept for the next block, and tokens wait in |tokens| until taken.
struct Decoder {
  Decoder(const ondel::ModemOptions& options, int rate, int channels)
      : stream(options, rate, channels), channels(channels) {}
  ondel::StreamDecoder stream;
  int channels;
  std::vector<float> input;    // the caller's block, written in place
  std::vector<float> frames;   // whole frames handed to the stream
  std::vector<float> partial;  // samples of a frame not yet complete
  std::vector<ondel::DecodedToken> tokens;
};

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* ondel_last_error() { return LastError().c_str(); }

// Bytes of the heap in use: a test's measure of what closed objects leave.
EMSCRIPTEN_KEEPALIVE int ondel_heap_used() { return static_cast<int>(mallinfo().uordblks); }

// |modem| 0 DSSS, 1 DTMF; every other setting at the tool's default.
EMSCRIPTEN_KEEPALIVE ondel::ModemOptions* ondel_options_new(int modem) {
  auto* options = new ondel::ModemOptions;
  options->modem = modem == 1 ? ondel::Modem::kDtmf : ondel::Modem::kDsss;
  return options;
}
EMSCRIPTEN_KEEPALIVE void ondel_options_free(ondel::ModemOptions* o) { delete o; }

EMSCRIPTEN_KEEPALIVE void ondel_options_set_token_bytes(ondel::ModemOptions* o, int v) {
  o->token_bytes = v;
}
EMSCRIPTEN_KEEPALIVE void ondel_options_set_crc_bytes(ondel::ModemOptions* o, int v) {
  o->crc_bytes = v;
}
EMSCRIPTEN_KEEPALIVE void ondel_options_set_parity(ondel::ModemOptions* o, int v) {
  o->parity = v != 0;
}
EMSCRIPTEN_KEEPALIVE void ondel_options_set_brisktone(ondel::ModemOptions* o, int v) {
  o->brisktone = v != 0;
}
EMSCRIPTEN_KEEPALIVE void ondel_options_set_carrier(ondel::ModemOptions* o, float v) {
  o->carrier = v;
}
EMSCRIPTEN_KEEPALIVE void ondel_options_set_chip_samples(ondel::ModemOptions* o, int v) {
  o->chip_samples = v;
}
EMSCRIPTEN_KEEPALIVE void ondel_options_set_code_taps(ondel::ModemOptions* o, int v) {
  o->code_taps = v;
}
EMSCRIPTEN_KEEPALIVE void ondel_options_set_code_number(ondel::ModemOptions* o, int v) {
  o->code_number = v;
}
EMSCRIPTEN_KEEPALIVE void ondel_options_add_tone(ondel::ModemOptions* o, float hz) {
  o->tones.push_back(hz);
}
EMSCRIPTEN_KEEPALIVE void ondel_options_set_tones_per_symbol(ondel::ModemOptions* o, int v) {
  o->tones_per_symbol = v;
}
EMSCRIPTEN_KEEPALIVE void ondel_options_set_symbol_seconds(ondel::ModemOptions* o, float v) {
  o->symbol_seconds = v;
}
// Flags of receiver_options.h; false for an unknown flag.
EMSCRIPTEN_KEEPALIVE int ondel_options_set_receiver_flags(ondel::ModemOptions* o, int flags) {
  if (!audio_ondelnet::ReceiverOptionsFromFlags(flags, &o->receiver)) {
    return Fail("receiverOptions holds an unknown option");
  }
  return 1;
}

// True when the options describe a modem that can be built.
EMSCRIPTEN_KEEPALIVE int ondel_options_check(const ondel::ModemOptions* o) {
  const std::string error = ondel::CheckModemOptions(*o);
  return error.empty() ? 1 : Fail(error);
}

// True when audio at |rate| Hz carries the band of checked options.
EMSCRIPTEN_KEEPALIVE int ondel_options_check_rate(const ondel::ModemOptions* o, double rate) {
  const std::string error = ondel::CheckSampleRate(*o, rate);
  return error.empty() ? 1 : Fail(error);
}

EMSCRIPTEN_KEEPALIVE int ondel_options_message_bytes(const ondel::ModemOptions* o) {
  return ondel::MessageBytes(*o);
}
EMSCRIPTEN_KEEPALIVE int ondel_options_token_bytes(const ondel::ModemOptions* o) {
  return ondel::TokenBytes(*o);
}
EMSCRIPTEN_KEEPALIVE double ondel_options_token_seconds(const ondel::ModemOptions* o) {
  return ondel::TokenSeconds(*o);
}

// One token of |message| at |rate| Hz, the start transition in front; null
// with the error set when the message or the options do not fit.
EMSCRIPTEN_KEEPALIVE Audio* ondel_encode(const ondel::ModemOptions* o, const uint8_t* message,
                                         int length, int rate) {
  auto audio = std::make_unique<Audio>();
  double seconds = 0;
  std::string error;
  if (!ondel::EncodeBroadcast(*o, std::vector<uint8_t>(message, message + length), rate, 0, 1,
                              0, &audio->samples, &seconds, &error)) {
    Fail(error);
    return nullptr;
  }
  audio->pcm16.reserve(audio->samples.size());
  for (float v : audio->samples) audio->pcm16.push_back(ondel::ToPcm16(v));
  return audio.release();
}
EMSCRIPTEN_KEEPALIVE int ondel_audio_size(const Audio* a) {
  return static_cast<int>(a->samples.size());
}
EMSCRIPTEN_KEEPALIVE const float* ondel_audio_samples(const Audio* a) {
  return a->samples.data();
}
EMSCRIPTEN_KEEPALIVE const int16_t* ondel_audio_pcm16(const Audio* a) { return a->pcm16.data(); }
EMSCRIPTEN_KEEPALIVE void ondel_audio_free(Audio* a) { delete a; }

// A decoder of audio at |rate| Hz with |channels| interleaved channels;
// null with the error set when the options do not work at that rate.
EMSCRIPTEN_KEEPALIVE Decoder* ondel_decoder_new(const ondel::ModemOptions* o, int rate,
                                                int channels) {
  if (!ondel_options_check(o) || !ondel_options_check_rate(o, rate)) return nullptr;
  if (channels < 1 || channels > 8) {
    Fail("channels must be between 1 and 8, got " + std::to_string(channels));
    return nullptr;
  }
  return new Decoder(*o, rate, channels);
}
EMSCRIPTEN_KEEPALIVE void ondel_decoder_free(Decoder* d) { delete d; }

// Room for |count| samples that the next ondel_decoder_feed takes.
EMSCRIPTEN_KEEPALIVE float* ondel_decoder_input(Decoder* d, int count) {
  d->input.resize(static_cast<size_t>(std::max(count, 0)));
  return d->input.data();
}

// Feeds the first |count| samples of the input, interleaved, times |scale|
// (32768 for samples at full scale 1, 1 for 16-bit values); returns the
// tokens waiting, or -1 with the error set (and nothing taken) when a
// sample is not finite.
EMSCRIPTEN_KEEPALIVE int ondel_decoder_feed(Decoder* d, int count, float scale) {
  const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), d->input.size());
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(d->input[i])) {
      Fail("sample " + std::to_string(i) + " of the block is not a finite number");
      return -1;
    }
  }
  d->frames.assign(d->partial.begin(), d->partial.end());
  for (size_t i = 0; i < n; ++i) d->frames.push_back(scale * d->input[i]);
  const size_t whole = d->frames.size() - d->frames.size() % d->channels;
  d->partial.assign(d->frames.begin() + whole, d->frames.end());
  d->frames.resize(whole);
  if (!d->frames.empty()) d->stream.Process(d->frames, &d->tokens);
  return static_cast<int>(d->tokens.size());
}

// Ends the stream (a partial frame is dropped); returns the tokens waiting.
EMSCRIPTEN_KEEPALIVE int ondel_decoder_finish(Decoder* d) {
  d->partial.clear();
  d->stream.Finish(&d->tokens);
  return static_cast<int>(d->tokens.size());
}

EMSCRIPTEN_KEEPALIVE double ondel_decoder_seconds(const Decoder* d) {
  return d->stream.seconds();
}

// The waiting tokens, oldest first, until ondel_decoder_clear_tokens.
EMSCRIPTEN_KEEPALIVE double ondel_token_time(const Decoder* d, int i) {
  return d->tokens[i].time;
}
EMSCRIPTEN_KEEPALIVE double ondel_token_score(const Decoder* d, int i) {
  return d->tokens[i].score;
}
// 0 no CRC, 1 passed, 2 failed.
EMSCRIPTEN_KEEPALIVE int ondel_token_crc(const Decoder* d, int i) {
  return static_cast<int>(d->tokens[i].crc);
}
EMSCRIPTEN_KEEPALIVE int ondel_token_size(const Decoder* d, int i) {
  return static_cast<int>(d->tokens[i].message.size());
}
EMSCRIPTEN_KEEPALIVE const uint8_t* ondel_token_bytes(const Decoder* d, int i) {
  return d->tokens[i].message.data();
}
EMSCRIPTEN_KEEPALIVE void ondel_decoder_clear_tokens(Decoder* d) { d->tokens.clear(); }

}  // extern "C"
