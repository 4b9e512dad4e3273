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
    SetDsssModemConfig(token_length_bytes, use_parity_symbol,
                       upper_sideband_only, number_of_taps, code_number,
                       upsampling_factor, bits_per_symbol, min_cycles_per_frame,
                       baseband_decimation_factor, use_quadrature_carrier,
                       sample_rate, desired_carrier_frequency, &config);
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
    if (!SetDtmfModemConfig(env, bytes_in_token, use_parity_symbol,
                            baseband_decimation_factor, tones_per_symbol,
                            tone_frequencies, sample_rate, window_duration,
                            attack_time, decay_time, sustain_time,
                            release_time, sustain_amplitude, &config)) {
      return JNI_FALSE;  // the tone array could not be read
    }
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
