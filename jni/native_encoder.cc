// Encoder natives of com.velmar.android.qps.audiomodem.NativeEncoder.
//
// The process holds one encoder at a time, in a slot that an initialisation
// fills and nativeRelease empties. The natives only fill the factory's
// records (audio_modem_factory.h) from their arguments, forward to the
// AudioModemEncoder facade and convert its float audio to 16-bit little-endian PCM for the result object
// com.velmar.ondelnet.nano.Data$EncodeResults. No C++ exception leaves a
// native: any that is thrown becomes a pending Java exception.
#include <jni.h>

#include <memory>
#include <utility>
#include <vector>

#include "audiomodem/audio_modem_encoder.h"
#include "audiomodem/audio_modem_factory.h"
#include "jni/jni_util.h"

namespace audio_ondelnet {
namespace {

constexpr char kEncodeResultsClass[] = "com/velmar/ondelnet/nano/Data$EncodeResults";

// The encoder slot; freed by its static destructor when the library unloads.
std::unique_ptr<AudioModemEncoder> encoder_slot;

// Puts |encoder| into the slot first and only then destroys the previous one.
void ReplaceEncoder(std::unique_ptr<AudioModemEncoder> encoder) {
  encoder_slot.swap(encoder);
  encoder.reset();
}

}  // namespace
}  // namespace audio_ondelnet

using audio_ondelnet::AudioModemEncoder;

extern "C" {

JNIEXPORT jboolean JNICALL
Java_com_velmar_android_qps_audiomodem_NativeEncoder_nativeInitializeDsss(
    JNIEnv* env, jobject /*caller*/, jint token_length_bytes,
    jboolean use_parity_symbol, jboolean upper_sideband_only,
    jint number_of_taps, jint code_number, jint upsampling_factor,
    jint bits_per_symbol, jint min_cycles_per_frame,
    jint baseband_decimation_factor, jboolean use_quadrature_carrier,
    jint broadcast_sample_rate, jfloat sample_rate,
    jfloat desired_carrier_frequency, jfloat transition_duration) {
  using namespace audio_ondelnet;
  try {
    DsssEncoderConfig config;
    config.token_length_bytes = token_length_bytes;
    config.use_parity_symbol = use_parity_symbol != JNI_FALSE;
    config.upper_sideband_only = upper_sideband_only != JNI_FALSE;
    config.number_of_taps = number_of_taps;
    config.code_number = code_number;
    config.upsampling_factor = upsampling_factor;
    config.bits_per_symbol = bits_per_symbol;
    config.min_cycles_per_frame = min_cycles_per_frame;
    config.baseband_decimation_factor = baseband_decimation_factor;
    config.use_quadrature_carrier = use_quadrature_carrier != JNI_FALSE;
    config.sample_rate = sample_rate;
    config.desired_carrier_frequency = desired_carrier_frequency;
    config.broadcast_sample_rate = broadcast_sample_rate;
    config.transition_duration = transition_duration;
    ReplaceEncoder(MakeDsssAudioModemEncoder(config));
    return JNI_TRUE;
  } catch (...) {
    ThrowJavaFromCurrentException(env);
    return JNI_FALSE;
  }
}

JNIEXPORT jboolean JNICALL
Java_com_velmar_android_qps_audiomodem_NativeEncoder_nativeInitializeDtmf(
    JNIEnv* env, jobject /*caller*/, jint bytes_in_token,
    jboolean use_parity_symbol, jint baseband_decimation_factor,
    jint tones_per_symbol, jfloatArray tone_frequencies, jfloat sample_rate,
    jfloat window_duration, jfloat attack_time, jfloat decay_time,
    jfloat sustain_time, jfloat release_time, jfloat sustain_amplitude) {
  using namespace audio_ondelnet;
  try {
    DtmfModemConfig config;
    // A null tone array is treated like an empty one: the default plan stays.
    if (tone_frequencies != nullptr &&
        !CopyFloatArray(env, tone_frequencies, &config.tone_frequencies)) {
      return JNI_FALSE;  // the tone array could not be read
    }
    config.bytes_in_token = bytes_in_token;
    config.use_parity_symbol = use_parity_symbol != JNI_FALSE;
    config.baseband_decimation_factor = baseband_decimation_factor;
    config.tones_per_symbol = tones_per_symbol;
    config.sample_rate = sample_rate;
    config.window_duration = window_duration;
    config.attack_time = attack_time;
    config.decay_time = decay_time;
    config.sustain_time = sustain_time;
    config.release_time = release_time;
    config.sustain_amplitude = sustain_amplitude;
    std::unique_ptr<AudioModemEncoder> encoder = MakeDtmfAudioModemEncoder(config);
    if (encoder == nullptr) return JNI_FALSE;  // logged; the slot keeps its encoder
    ReplaceEncoder(std::move(encoder));
    return JNI_TRUE;
  } catch (...) {
    ThrowJavaFromCurrentException(env);
    return JNI_FALSE;
  }
}

JNIEXPORT void JNICALL
Java_com_velmar_android_qps_audiomodem_NativeEncoder_nativeEncode(
    JNIEnv* env, jobject /*caller*/, jbyteArray token, jobject results,
    jint num_crc_check_bytes) {
  using namespace audio_ondelnet;
  try {
    // Without an encoder there is nothing to report; the result object is
    // left as it is, like for an empty token.
    AudioModemEncoder* encoder = encoder_slot.get();
    if (encoder == nullptr || token == nullptr || results == nullptr) return;
    if (env->GetArrayLength(token) == 0) return;
    std::vector<uint8_t> token_bytes;
    if (!CopyByteArray(env, token, &token_bytes)) return;

    std::vector<float> samples;
    encoder->Encode(token_bytes, &samples, num_crc_check_bytes);

    jclass results_class = env->FindClass(kEncodeResultsClass);
    if (results_class == nullptr) return;
    jbyteArray data = ToPcm16Bytes(env, samples);
    if (data == nullptr ||
        !SetObjectField(env, results, results_class, "data", "[B", data)) {
      return;
    }

    std::vector<float> transition;
    encoder->MakeStartTransition(samples, &transition);
    jbyteArray start_transition = ToPcm16Bytes(env, transition);
    if (start_transition == nullptr ||
        !SetObjectField(env, results, results_class, "startTransition", "[B",
                        start_transition)) {
      return;
    }

    jobject sample_rate = NewJavaFloat(env, encoder->GetBroadcastSampleRate());
    if (sample_rate == nullptr) return;
    SetObjectField(env, results, results_class, "sampleRateHz",
                   "Ljava/lang/Float;", sample_rate);
  } catch (...) {
    ThrowJavaFromCurrentException(env);
  }
}

JNIEXPORT void JNICALL
Java_com_velmar_android_qps_audiomodem_NativeEncoder_nativeRelease(
    JNIEnv* /*env*/, jobject /*caller*/) {
  audio_ondelnet::encoder_slot.reset();
}

}  // extern "C"
