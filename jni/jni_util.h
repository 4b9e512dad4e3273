// Helpers shared by the JNI natives of libondel.
//
// The natives only marshal Java values and forward to the facades. These
// helpers keep that marshalling in one place: array copies with the pending
// exception test after every JNI step, the PCM conversion of produced audio,
// field stores, and the translation of a C++ exception into a Java one so
// that none crosses the JNI boundary.
//
// Every helper that can fail returns false or null and leaves any Java
// exception the JNI call raised pending for the caller; the native then
// returns without further work.
#ifndef JNI_JNI_UTIL_H_
#define JNI_JNI_UTIL_H_

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audiomodem/audio_modem_factory.h"

namespace audio_ondelnet {

// The waveform choices of a DSSS initialisation, shared by the encoder and
// decoder natives, copied into |config|; everything else in it stays.
void SetDsssModemConfig(jint token_length_bytes, jboolean use_parity_symbol,
                        jboolean upper_sideband_only, jint number_of_taps,
                        jint code_number, jint upsampling_factor,
                        jint bits_per_symbol, jint min_cycles_per_frame,
                        jint baseband_decimation_factor,
                        jboolean use_quadrature_carrier, jfloat sample_rate,
                        jfloat desired_carrier_frequency,
                        DsssModemConfig* config);

// The tone plan and window of a DTMF initialisation, shared by the encoder
// and decoder natives, copied into |config|. A null |tone_frequencies| is
// treated like an empty one (the default plan stays). False when the array
// elements cannot be obtained (a Java exception is then pending).
bool SetDtmfModemConfig(JNIEnv* env, jint bytes_in_token,
                        jboolean use_parity_symbol,
                        jint baseband_decimation_factor, jint tones_per_symbol,
                        jfloatArray tone_frequencies, jfloat sample_rate,
                        jfloat window_duration, jfloat attack_time,
                        jfloat decay_time, jfloat sustain_time,
                        jfloat release_time, jfloat sustain_amplitude,
                        DtmfModemConfig* config);

// Converts |num_samples| float samples to 16-bit little-endian PCM in |out|,
// which must hold 2 * num_samples bytes: v = x * 32768 truncated toward zero
// and limited to [-32768, 32767], low byte first. No dithering or rounding.
void FloatsToPcm16(const float* samples, size_t num_samples, uint8_t* out);

// A new Java byte array holding |samples| as 16-bit little-endian PCM
// (twice as many bytes as samples). Null when the array cannot be created or
// a Java exception is pending after filling it.
jbyteArray ToPcm16Bytes(JNIEnv* env, const std::vector<float>& samples);

// Replaces |bytes| with the contents of |array|. False (with |bytes| empty)
// when |array| is null or a Java exception is pending afterwards.
bool CopyByteArray(JNIEnv* env, jbyteArray array, std::vector<uint8_t>* bytes);

// Replaces |values| with the elements of |array|, obtained and released
// (mode 0) through the array-elements calls. False when |array| is null or
// its elements cannot be obtained.
bool CopyFloatArray(JNIEnv* env, jfloatArray array, std::vector<float>* values);

// Stores |value| in the field |name| of signature |signature| of |object|,
// whose class is |object_class|. False when the field lookup fails or a Java
// exception is pending afterwards.
bool SetObjectField(JNIEnv* env, jobject object, jclass object_class,
                    const char* name, const char* signature, jobject value);

// A new java.lang.Float holding |value|, or null when the class, its
// constructor or the object cannot be obtained.
jobject NewJavaFloat(JNIEnv* env, float value);

// True when a Java exception is pending.
bool ExceptionPending(JNIEnv* env);

// To be called inside a catch (...) block of a native: raises the matching
// Java exception (OutOfMemoryError for std::bad_alloc, RuntimeException with
// the message otherwise) unless one is pending already.
void ThrowJavaFromCurrentException(JNIEnv* env);

}  // namespace audio_ondelnet

#endif  // JNI_JNI_UTIL_H_
