/*
 * Moves values between Java and C++ for the encoder and decoder natives. On the way in, Java
 * arrays are copied into vectors and loose arguments are gathered into modem configs. On the way
 * out, float audio becomes bytes in a new Java array, and objects are stored in fields of a
 * result. Nothing is kept between calls, and object references returned here are JNI local
 * references. Failure travels as false or null, so a caller has to test each result before its
 * next JNI step.
 */
#include "jni/jni_util.h"

#include <cmath>
#include <exception>
#include <new>

#include "audio/dsp/logging.h"

namespace audio_ondelnet {

namespace {

// x * 32768 truncated toward zero and limited to the 16-bit range. The limit
// is applied before the conversion to an integer, so values far outside the
// range saturate instead of overflowing the conversion; NaN becomes 0.
int16_t FloatToPcm16(float x) {
  // Scaling by a power of two keeps the float's precision. For example, 0.5 gives 16384, while 1.0
  // gives 32768, one past the top, and saturates to 32767 below.
  const float v = x * 32768.0f;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  // NaN fails both comparisons above and so gets this far; converting it to an integer would be
  // undefined.
  if (std::isnan(v)) return 0;
  return static_cast<int16_t>(static_cast<int32_t>(v));
}

// An exception that is already pending wins: FindClass and ThrowNew may not be called while one
// is, and the earlier one is closer to the cause.
void ThrowJava(JNIEnv* env, const char* class_name, const char* message) {
  if (env->ExceptionCheck()) return;
  jclass exception_class = env->FindClass(class_name);
  if (exception_class == nullptr) return;  // FindClass left an error pending
  env->ThrowNew(exception_class, message);
  env->DeleteLocalRef(exception_class);
}

}  // namespace

void FloatsToPcm16(const float* samples, size_t num_samples, uint8_t* out) {
  for (size_t i = 0; i < num_samples; ++i) {
    // Going through uint16_t keeps the two's complement bits and makes the shift below unsigned:
    // -2 becomes 0xFFFE, stored as FE FF.
    const uint16_t v = static_cast<uint16_t>(FloatToPcm16(samples[i]));
    out[2 * i] = static_cast<uint8_t>(v & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

jbyteArray ToPcm16Bytes(JNIEnv* env, const std::vector<float>& samples) {
  // A Java array holds at most 2^31 - 1 bytes.
  if (samples.size() > static_cast<size_t>(INT32_MAX / 2)) return nullptr;
  // The limit above keeps this doubling in range: 1073741823 samples give 2147483646 bytes.
  const jsize num_bytes = static_cast<jsize>(2 * samples.size());
  jbyteArray array = env->NewByteArray(num_bytes);
  if (array == nullptr) return nullptr;
  if (num_bytes > 0) {
    std::vector<uint8_t> pcm(num_bytes);
    FloatsToPcm16(samples.data(), samples.size(), pcm.data());
    env->SetByteArrayRegion(array, 0, num_bytes,
                            reinterpret_cast<const jbyte*>(pcm.data()));
  }
  // DeleteLocalRef is among the few JNI calls permitted with an exception pending, so the
  // half-made array can be dropped here.
  if (env->ExceptionCheck()) {
    env->DeleteLocalRef(array);
    return nullptr;
  }
  return array;
}

bool CopyByteArray(JNIEnv* env, jbyteArray array, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (array == nullptr) return false;
  const jsize length = env->GetArrayLength(array);
  bytes->resize(length);
  if (length > 0) {
    env->GetByteArrayRegion(array, 0, length,
                            reinterpret_cast<jbyte*>(bytes->data()));
  }
  if (env->ExceptionCheck()) {
    bytes->clear();
    return false;
  }
  return true;
}

bool CopyFloatArray(JNIEnv* env, jfloatArray array, std::vector<float>* values) {
  values->clear();
  if (array == nullptr) return false;
  const jsize length = env->GetArrayLength(array);
  jfloat* elements = env->GetFloatArrayElements(array, nullptr);
  if (elements == nullptr) return false;
  values->assign(elements, elements + length);
  // The elements may be a copy made by the VM, which this call frees. They were only read, so the
  // write-back of mode 0 leaves the Java array's contents unchanged.
  env->ReleaseFloatArrayElements(array, elements, 0);
  return true;
}

bool SetObjectField(JNIEnv* env, jobject object, jclass object_class,
                    const char* name, const char* signature, jobject value) {
  // A failed lookup leaves NoSuchFieldError pending, so the store must not be attempted.
  jfieldID field = env->GetFieldID(object_class, name, signature);
  if (field == nullptr) return false;
  env->SetObjectField(object, field, value);
  return !env->ExceptionCheck();
}

jobject NewJavaFloat(JNIEnv* env, float value) {
  jclass float_class = env->FindClass("java/lang/Float");
  if (float_class == nullptr) return nullptr;
  jobject result = nullptr;
  jmethodID constructor = env->GetMethodID(float_class, "<init>", "(F)V");
  if (constructor != nullptr) {
    result = env->NewObject(float_class, constructor, static_cast<jfloat>(value));
  }
  // Reached whether or not construction worked; only the class reference is dropped, and the new
  // Float stays with the caller.
  env->DeleteLocalRef(float_class);
  return result;
}

void SetDsssModemConfig(jint token_length_bytes, jboolean use_parity_symbol,
                        jboolean upper_sideband_only, jint number_of_taps,
                        jint code_number, jint upsampling_factor,
                        jint bits_per_symbol, jint min_cycles_per_frame,
                        jint baseband_decimation_factor,
                        jboolean use_quadrature_carrier, jfloat sample_rate,
                        jfloat desired_carrier_frequency,
                        DsssModemConfig* config) {
  // A null config is a programming error and ends the process rather than raising a Java
  // exception.
  CHECK(config);
  config->token_length_bytes = token_length_bytes;
  config->use_parity_symbol = use_parity_symbol != JNI_FALSE;
  config->upper_sideband_only = upper_sideband_only != JNI_FALSE;
  config->number_of_taps = number_of_taps;
  config->code_number = code_number;
  config->upsampling_factor = upsampling_factor;
  config->bits_per_symbol = bits_per_symbol;
  config->min_cycles_per_frame = min_cycles_per_frame;
  config->baseband_decimation_factor = baseband_decimation_factor;
  config->use_quadrature_carrier = use_quadrature_carrier != JNI_FALSE;
  config->sample_rate = sample_rate;
  config->desired_carrier_frequency = desired_carrier_frequency;
}

bool SetDtmfModemConfig(JNIEnv* env, jint bytes_in_token,
                        jboolean use_parity_symbol,
                        jint baseband_decimation_factor, jint tones_per_symbol,
                        jfloatArray tone_frequencies, jfloat sample_rate,
                        jfloat window_duration, jfloat attack_time,
                        jfloat decay_time, jfloat sustain_time,
                        jfloat release_time, jfloat sustain_amplitude,
                        DtmfModemConfig* config) {
  CHECK(config);
  // Null has to be tested before the copy, because CopyFloatArray reports null as a failure. When
  // the copy does fail, the remaining fields have not been touched.
  config->tone_frequencies.clear();
  if (tone_frequencies != nullptr &&
      !CopyFloatArray(env, tone_frequencies, &config->tone_frequencies)) {
    return false;
  }
  config->bytes_in_token = bytes_in_token;
  config->use_parity_symbol = use_parity_symbol != JNI_FALSE;
  config->baseband_decimation_factor = baseband_decimation_factor;
  config->tones_per_symbol = tones_per_symbol;
  config->sample_rate = sample_rate;
  config->window_duration = window_duration;
  config->attack_time = attack_time;
  config->decay_time = decay_time;
  config->sustain_time = sustain_time;
  config->release_time = release_time;
  config->sustain_amplitude = sustain_amplitude;
  return true;
}

bool ExceptionPending(JNIEnv* env) { return env->ExceptionCheck(); }

void ThrowJavaFromCurrentException(JNIEnv* env) {
  try {
    // Rethrowing recovers the type of the exception the caller is handling; with none in flight
    // this would terminate the process. bad_alloc derives from std::exception, so its handler must
    // come first.
    throw;
  } catch (const std::bad_alloc&) {
    ThrowJava(env, "java/lang/OutOfMemoryError", "native allocation failed");
  } catch (const std::exception& e) {
    ThrowJava(env, "java/lang/RuntimeException", e.what());
  } catch (...) {
    ThrowJava(env, "java/lang/RuntimeException", "unknown native error");
  }
}

}  // namespace audio_ondelnet
