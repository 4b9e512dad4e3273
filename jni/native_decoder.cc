// Decoder natives of com.velmar.android.qps.audiomodem.NativeDecoder.
//
// The application may keep several decoders at once, each in a numbered
// slot: index -1 is a separate default slot, an index i >= 0 is entry i of a
// registry that only grows. An initialisation builds the new decoder first,
// puts it into its slot and only then destroys the previous one;
// nativeRelease empties a slot. The natives only marshal Java values into
// the factory's records (audio_modem_factory.h) and forward to the
// AudioModemDecoder facade. No C++ exception leaves a native:
// any that is thrown becomes a pending Java exception.
//
// Slot indices come from the application, so every native looks its slot up
// before touching anything else: an index below -1, one that no
// initialisation has reached, and an empty or released slot make the native
// return at once (false, 0 or nothing) without reading its other arguments.
// The initialisations refuse indices below -1 and above kMaxDecoderSlots - 1
// with false, leaving every slot as it was.
#include <jni.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "audio/dsp/logging.h"
#include "audio/ondelnet/receiver_options.h"
#include "audiomodem/audio_modem_decoder.h"
#include "audiomodem/audio_modem_factory.h"
#include "jni/jni_util.h"

namespace audio_ondelnet {
namespace {

constexpr char kDecodedTokenClass[] = "com/velmar/ondelnet/nano/Data$DecodedToken";
constexpr char kDecodedTokensClass[] = "com/velmar/ondelnet/nano/Data$DecodedTokens";
constexpr char kDecodedTokenArraySignature[] =
    "[Lcom/velmar/ondelnet/nano/Data$DecodedToken;";

// Registry entries an initialisation may create. The registry holds one
// pointer per entry up to the highest index used, so an index from a
// corrupted caller must not be allowed to size it.
constexpr jint kMaxDecoderSlots = 1 << 16;

// The slots; freed by their static destructors when the library unloads.
std::vector<std::unique_ptr<AudioModemDecoder>> decoder_registry;
std::unique_ptr<AudioModemDecoder> default_decoder;

// The decoder in slot |decoder_index|, or null when there is none.
AudioModemDecoder* FindDecoder(jint decoder_index) {
  if (decoder_index == -1) return default_decoder.get();
  if (decoder_index < 0 ||
      static_cast<size_t>(decoder_index) >= decoder_registry.size()) {
    return nullptr;
  }
  return decoder_registry[decoder_index].get();
}

bool SlotIndexAccepted(jint decoder_index) {
  if (decoder_index >= -1 && decoder_index < kMaxDecoderSlots) return true;
  LOG(ERROR) << "Invalid decoder index " << decoder_index;
  return false;
}

// Puts |decoder| into slot |decoder_index| (accepted by SlotIndexAccepted),
// extending the registry with empty entries as needed, and only then
// destroys the previous occupant.
void ReplaceDecoder(jint decoder_index,
                    std::unique_ptr<AudioModemDecoder> decoder) {
  if (decoder_index == -1) {
    default_decoder.swap(decoder);
  } else {
    if (static_cast<size_t>(decoder_index) >= decoder_registry.size()) {
      decoder_registry.resize(static_cast<size_t>(decoder_index) + 1);
    }
    decoder_registry[decoder_index].swap(decoder);
  }
  decoder.reset();
}

// The region of |buffer| that a sample delivery names, after the fatal
// argument checks: |offset_bytes| and |length_bytes| are summed in 64 bits,
// and a negative length is refused like the other invalid regions.
const uint8_t* CheckedRegion(JNIEnv* env, jobject buffer, jint offset_arg,
                             jint length_arg) {
  void* direct_buffer =
      buffer != nullptr ? env->GetDirectBufferAddress(buffer) : nullptr;
  const int64_t capacity_bytes =
      direct_buffer != nullptr ? env->GetDirectBufferCapacity(buffer) : 0;
  const int64_t offset_bytes = offset_arg;
  const int64_t length_bytes = length_arg;
  CHECK_NOTNULL(direct_buffer);
  CHECK(length_bytes % 2 == 0);
  CHECK(length_bytes + offset_bytes <= capacity_bytes);
  CHECK(offset_bytes >= 0);
  CHECK(offset_bytes % 2 == 0);
  CHECK(length_bytes >= 0);
  return static_cast<const uint8_t*>(direct_buffer) + offset_bytes;
}

// Copies |count| samples of native-order 16-bit PCM at |bytes| (alignment
// unknown) into |samples|.
void CopyPcm16(const uint8_t* bytes, size_t count, std::vector<int16_t>* samples) {
  samples->resize(count);
  if (count > 0) std::memcpy(samples->data(), bytes, count * sizeof(int16_t));
}

// The token record class with what a query fills in.
struct TokenClass {
  jclass token_class = nullptr;
  jmethodID constructor = nullptr;
  jfieldID token = nullptr;
  jfieldID seconds = nullptr;  // with details only
  jfieldID score = nullptr;
  jfieldID snr_db = nullptr;
  jobject initial = nullptr;  // the array's initial element
};

// Looks up the record class, its constructor and fields (the detail fields
// only when |details|) and makes the initial element; false when any is
// missing.
bool FindTokenClass(JNIEnv* env, bool details, TokenClass* c) {
  c->token_class = env->FindClass(kDecodedTokenClass);
  if (c->token_class == nullptr) return false;
  c->constructor = env->GetMethodID(c->token_class, "<init>", "()V");
  if (c->constructor == nullptr) return false;
  c->token = env->GetFieldID(c->token_class, "token", "[B");
  if (c->token == nullptr) return false;
  if (details) {
    c->seconds = env->GetFieldID(c->token_class, "seconds", "D");
    if (c->seconds == nullptr) return false;
    c->score = env->GetFieldID(c->token_class, "score", "F");
    if (c->score == nullptr) return false;
    c->snr_db = env->GetFieldID(c->token_class, "snrDb", "F");
    if (c->snr_db == nullptr) return false;
  }
  c->initial = env->NewObject(c->token_class, c->constructor);
  return c->initial != nullptr;
}

// Sets the "token" array of |results| to one record per token, stopping at
// once when a Java exception is pending.
void SetTokens(JNIEnv* env, const TokenClass& c,
               const std::vector<DecodedTokenDetails>& tokens, jobject results) {
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(tokens.size()),
                                           c.token_class, c.initial);
  if (array == nullptr || ExceptionPending(env)) return;
  for (size_t i = 0; i < tokens.size(); ++i) {
    jobject token = env->NewObject(c.token_class, c.constructor);
    if (token == nullptr || ExceptionPending(env)) return;
    const jsize length = static_cast<jsize>(tokens[i].bytes.size());
    jbyteArray bytes = env->NewByteArray(length);
    if (bytes == nullptr || ExceptionPending(env)) return;
    env->SetByteArrayRegion(bytes, 0, length,
                            reinterpret_cast<const jbyte*>(tokens[i].bytes.data()));
    if (ExceptionPending(env)) return;
    env->SetObjectField(token, c.token, bytes);
    if (ExceptionPending(env)) return;
    if (c.seconds != nullptr) {
      env->SetDoubleField(token, c.seconds, tokens[i].seconds);
      env->SetFloatField(token, c.score, tokens[i].score);
      env->SetFloatField(token, c.snr_db, tokens[i].snr_db);
    }
    env->SetObjectArrayElement(array, static_cast<jsize>(i), token);
    if (ExceptionPending(env)) return;
    // Many tokens must not exhaust the local reference table.
    env->DeleteLocalRef(bytes);
    env->DeleteLocalRef(token);
  }
  jclass results_class = env->FindClass(kDecodedTokensClass);
  if (results_class == nullptr) return;
  SetObjectField(env, results, results_class, "token",
                 kDecodedTokenArraySignature, array);
}

}  // namespace
}  // namespace audio_ondelnet

using audio_ondelnet::AudioModemDecoder;

extern "C" {

JNIEXPORT jboolean JNICALL
Java_com_velmar_android_qps_audiomodem_NativeDecoder_nativeInitializeDsss(
    JNIEnv* env, jobject /*caller*/, jint decoder_index,
    jint token_length_bytes, jboolean use_parity_symbol,
    jboolean upper_sideband_only, jint number_of_taps, jint code_number,
    jint upsampling_factor, jint bits_per_symbol, jint min_cycles_per_frame,
    jint baseband_decimation_factor, jboolean use_quadrature_carrier,
    jint max_candidates_to_return, jint num_channels, jboolean use_brisktone,
    jfloat sample_rate, jfloat desired_carrier_frequency,
    jfloat acquisition_window_duration, jfloat broadcaster_threshold,
    jfloat received_sample_rate, jfloat buffer_duration_in_tokens) {
  using namespace audio_ondelnet;
  try {
    if (!SlotIndexAccepted(decoder_index)) return JNI_FALSE;
    DsssDecoderConfig config;
    SetDsssModemConfig(token_length_bytes, use_parity_symbol,
                       upper_sideband_only, number_of_taps, code_number,
                       upsampling_factor, bits_per_symbol, min_cycles_per_frame,
                       baseband_decimation_factor, use_quadrature_carrier,
                       sample_rate, desired_carrier_frequency, &config);
    config.max_candidates_to_return = max_candidates_to_return;
    config.num_channels = num_channels;
    config.use_brisktone = use_brisktone != JNI_FALSE;
    config.acquisition_window_duration = acquisition_window_duration;
    config.broadcaster_threshold = broadcaster_threshold;
    config.received_sample_rate = received_sample_rate;
    config.buffer_duration_in_tokens = buffer_duration_in_tokens;
    std::unique_ptr<AudioModemDecoder> decoder = MakeDsssAudioModemDecoder(config);
    ReplaceDecoder(decoder_index, std::move(decoder));
    return JNI_TRUE;
  } catch (...) {
    ThrowJavaFromCurrentException(env);
    return JNI_FALSE;
  }
}

JNIEXPORT jboolean JNICALL
Java_com_velmar_android_qps_audiomodem_NativeDecoder_nativeInitializeDtmf(
    JNIEnv* env, jobject /*caller*/, jint decoder_index, jint bytes_in_token,
    jboolean use_parity_symbol, jint baseband_decimation_factor,
    jint tones_per_symbol, jint max_candidates_per_decode_token_call,
    jfloat sample_rate, jfloat window_duration, jfloat /*unused*/,
    jfloat received_sample_rate, jfloat attack_time, jfloat decay_time,
    jfloat sustain_time, jfloat release_time, jint num_channels,
    jfloat sustain_amplitude, jfloat buffer_duration_in_tokens,
    jfloatArray tone_frequencies) {
  using namespace audio_ondelnet;
  try {
    if (!SlotIndexAccepted(decoder_index)) return JNI_FALSE;
    DtmfDecoderConfig config;
    if (!SetDtmfModemConfig(env, bytes_in_token, use_parity_symbol,
                            baseband_decimation_factor, tones_per_symbol,
                            tone_frequencies, sample_rate, window_duration,
                            attack_time, decay_time, sustain_time,
                            release_time, sustain_amplitude, &config)) {
      return JNI_FALSE;  // the tone array could not be read
    }
    config.max_candidates_per_decode_token_call =
        max_candidates_per_decode_token_call;
    config.num_channels = num_channels;
    config.received_sample_rate = received_sample_rate;
    config.buffer_duration_in_tokens = buffer_duration_in_tokens;
    std::unique_ptr<AudioModemDecoder> decoder = MakeDtmfAudioModemDecoder(config);
    if (decoder == nullptr) return JNI_FALSE;  // logged; the slot keeps its decoder
    ReplaceDecoder(decoder_index, std::move(decoder));
    return JNI_TRUE;
  } catch (...) {
    ThrowJavaFromCurrentException(env);
    return JNI_FALSE;
  }
}

JNIEXPORT void JNICALL
Java_com_velmar_android_qps_audiomodem_NativeDecoder_nativeProcessSamples(
    JNIEnv* env, jobject /*caller*/, jint decoder_index, jobject buffer,
    jint offset_bytes, jint length_bytes) {
  using namespace audio_ondelnet;
  try {
    AudioModemDecoder* decoder = FindDecoder(decoder_index);
    if (decoder == nullptr) return;
    const uint8_t* region = CheckedRegion(env, buffer, offset_bytes, length_bytes);
    const size_t count = static_cast<size_t>(length_bytes) / 2;
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
      int16_t v;
      std::memcpy(&v, region + 2 * i, sizeof(v));
      samples[i] = static_cast<float>(v);
    }
    decoder->ProcessSamples(samples);
  } catch (...) {
    ThrowJavaFromCurrentException(env);
  }
}

JNIEXPORT void JNICALL
Java_com_velmar_android_qps_audiomodem_NativeDecoder_nativeProcessSamplesWithBrisktone(
    JNIEnv* env, jobject /*caller*/, jint decoder_index, jobject buffer,
    jint offset_bytes, jint length_bytes) {
  using namespace audio_ondelnet;
  try {
    AudioModemDecoder* decoder = FindDecoder(decoder_index);
    if (decoder == nullptr) return;
    const uint8_t* region = CheckedRegion(env, buffer, offset_bytes, length_bytes);
    const int count = length_bytes / 2;
    if (reinterpret_cast<uintptr_t>(region) % alignof(int16_t) == 0) {
      decoder->ProcessSamplesWithBrisktone(
          reinterpret_cast<const int16_t*>(region), count);
    } else {
      // A buffer at an odd address: read through an aligned copy.
      std::vector<int16_t> samples;
      CopyPcm16(region, static_cast<size_t>(count), &samples);
      decoder->ProcessSamplesWithBrisktone(samples.data(), count);
    }
  } catch (...) {
    ThrowJavaFromCurrentException(env);
  }
}

JNIEXPORT void JNICALL
Java_com_velmar_android_qps_audiomodem_NativeDecoder_nativeGetTokens(
    JNIEnv* env, jobject /*caller*/, jint decoder_index, jobject results,
    jint num_message_bytes, jint num_crc_check_bytes) {
  using namespace audio_ondelnet;
  try {
    AudioModemDecoder* decoder = FindDecoder(decoder_index);
    if (decoder == nullptr || results == nullptr) return;
    TokenClass token_class;
    if (!FindTokenClass(env, /*details=*/false, &token_class)) return;
    std::vector<std::vector<uint8_t>> tokens;
    if (!decoder->GetDecodedTokens(&tokens, num_message_bytes,
                                   num_crc_check_bytes)) {
      return;  // |results| stays as it was
    }
    std::vector<DecodedTokenDetails> details(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) details[i].bytes = std::move(tokens[i]);
    SetTokens(env, token_class, details, results);
  } catch (...) {
    ThrowJavaFromCurrentException(env);
  }
}

// nativeGetTokens with each token's start in the stream, score and SNR
// estimate in the fields "seconds" (D), "score" (F) and "snrDb" (F).
JNIEXPORT void JNICALL
Java_com_velmar_android_qps_audiomodem_NativeDecoder_nativeGetTokenDetails(
    JNIEnv* env, jobject /*caller*/, jint decoder_index, jobject results,
    jint num_message_bytes, jint num_crc_check_bytes) {
  using namespace audio_ondelnet;
  try {
    AudioModemDecoder* decoder = FindDecoder(decoder_index);
    if (decoder == nullptr || results == nullptr) return;
    TokenClass token_class;
    if (!FindTokenClass(env, /*details=*/true, &token_class)) return;
    std::vector<DecodedTokenDetails> details;
    if (!decoder->GetDecodedTokenDetails(&details, num_message_bytes,
                                         num_crc_check_bytes)) {
      return;  // |results| stays as it was
    }
    SetTokens(env, token_class, details, results);
  } catch (...) {
    ThrowJavaFromCurrentException(env);
  }
}

// Receiver options beyond the standard behaviour (receiver_options.h), as
// flags; each engine uses those that apply to it. False for an empty slot
// and for unknown flags, which leave the decoder as it was.
JNIEXPORT jboolean JNICALL
Java_com_velmar_android_qps_audiomodem_NativeDecoder_nativeSetReceiverOptions(
    JNIEnv* env, jobject /*caller*/, jint decoder_index, jint flags) {
  using namespace audio_ondelnet;
  try {
    AudioModemDecoder* decoder = FindDecoder(decoder_index);
    if (decoder == nullptr) return JNI_FALSE;
    ReceiverOptions options;
    if (!ReceiverOptionsFromFlags(flags, &options)) {
      LOG(ERROR) << "Unknown receiver option flags " << flags;
      return JNI_FALSE;
    }
    DsssDecoder* dsss = decoder->dsss_decoder();
    if (dsss == nullptr && decoder->brisktone_decoder() != nullptr) {
      dsss = decoder->brisktone_decoder()->dsss_decoder();
    }
    if (dsss != nullptr) dsss->SetReceiverOptions(options);
    if (decoder->dtmf_decoder() != nullptr) {
      decoder->dtmf_decoder()->SetReceiverOptions(options);
    }
    return JNI_TRUE;
  } catch (...) {
    ThrowJavaFromCurrentException(env);
    return JNI_FALSE;
  }
}

JNIEXPORT jboolean JNICALL
Java_com_velmar_android_qps_audiomodem_NativeDecoder_nativeDetectBroadcaster(
    JNIEnv* env, jobject /*caller*/, jint decoder_index) {
  using namespace audio_ondelnet;
  try {
    AudioModemDecoder* decoder = FindDecoder(decoder_index);
    if (decoder == nullptr) return JNI_FALSE;
    return decoder->DetectBroadcaster() ? JNI_TRUE : JNI_FALSE;
  } catch (...) {
    ThrowJavaFromCurrentException(env);
    return JNI_FALSE;
  }
}

JNIEXPORT void JNICALL
Java_com_velmar_android_qps_audiomodem_NativeDecoder_nativeWipeInternalData(
    JNIEnv* env, jobject /*caller*/, jint decoder_index) {
  using namespace audio_ondelnet;
  try {
    AudioModemDecoder* decoder = FindDecoder(decoder_index);
    if (decoder != nullptr) decoder->WipeInternalData();
  } catch (...) {
    ThrowJavaFromCurrentException(env);
  }
}

JNIEXPORT jint JNICALL
Java_com_velmar_android_qps_audiomodem_NativeDecoder_nativeGetMaxSafeInputSize(
    JNIEnv* /*env*/, jobject /*caller*/, jint decoder_index) {
  using namespace audio_ondelnet;
  AudioModemDecoder* decoder = FindDecoder(decoder_index);
  if (decoder == nullptr) return 0;
  // Bytes of 16-bit PCM; a limit beyond the int range is reported as the
  // largest even int.
  const int64_t bytes = 2 * static_cast<int64_t>(decoder->GetMaxSafeInputSize());
  return static_cast<jint>(
      std::min<int64_t>(bytes, std::numeric_limits<jint>::max() - 1));
}

JNIEXPORT void JNICALL
Java_com_velmar_android_qps_audiomodem_NativeDecoder_nativeRelease(
    JNIEnv* /*env*/, jobject /*caller*/, jint decoder_index) {
  using namespace audio_ondelnet;
  if (decoder_index == -1) {
    default_decoder.reset();
  } else if (decoder_index >= 0 &&
             static_cast<size_t>(decoder_index) < decoder_registry.size()) {
    decoder_registry[decoder_index].reset();
  }
}

}  // extern "C"
