// Test-only natives that expose the PCM conversion of the JNI layer to the
// Java tests, so that it is exercised through a real JVM.
#include <jni.h>

#include <vector>

#include "jni/jni_util.h"

extern "C" JNIEXPORT jbyteArray JNICALL
Java_com_velmar_android_qps_audiomodem_Pcm16TestPeer_toPcm16Bytes(
    JNIEnv* env, jclass /*clazz*/, jfloatArray samples) {
  try {
    std::vector<float> values;
    if (!audio_ondelnet::CopyFloatArray(env, samples, &values)) return nullptr;
    return audio_ondelnet::ToPcm16Bytes(env, values);
  } catch (...) {
    audio_ondelnet::ThrowJavaFromCurrentException(env);
    return nullptr;
  }
}
