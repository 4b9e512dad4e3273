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
  const float v = x * 32768.0f;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  if (std::isnan(v)) return 0;
  return static_cast<int16_t>(static_cast<int32_t>(v));
}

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
    const uint16_t v = static_cast<uint16_t>(FloatToPcm16(samples[i]));
    out[2 * i] = static_cast<uint8_t>(v & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

jbyteArray ToPcm16Bytes(JNIEnv* env, const std::vector<float>& samples) {
  // A Java array holds at most 2^31 - 1 bytes.
  if (samples.size() > static_cast<size_t>(INT32_MAX / 2)) return nullptr;
  const jsize num_bytes = static_cast<jsize>(2 * samples.size());
  jbyteArray array = env->NewByteArray(num_bytes);
  if (array == nullptr) return nullptr;
  if (num_bytes > 0) {
    std::vector<uint8_t> pcm(num_bytes);
    FloatsToPcm16(samples.data(), samples.size(), pcm.data());
    env->SetByteArrayRegion(array, 0, num_bytes,
                            reinterpret_cast<const jbyte*>(pcm.data()));
  }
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
  env->ReleaseFloatArrayElements(array, elements, 0);
  return true;
}

bool SetObjectField(JNIEnv* env, jobject object, jclass object_class,
                    const char* name, const char* signature, jobject value) {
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
  env->DeleteLocalRef(float_class);
  return result;
}

bool ExceptionPending(JNIEnv* env) { return env->ExceptionCheck(); }

void ThrowJavaFromCurrentException(JNIEnv* env) {
  try {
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
