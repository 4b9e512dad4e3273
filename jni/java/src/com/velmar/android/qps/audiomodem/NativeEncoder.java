package com.velmar.android.qps.audiomodem;

import com.velmar.ondelnet.nano.Data;

/**
 * Transmit side of the audio modem in libondel. One encoder exists per
 * process; each initialisation replaces it.
 */
public final class NativeEncoder {
  static {
    System.loadLibrary("ondel");
  }

  private NativeEncoder() {}

  public static native boolean nativeInitializeDsss(
      int tokenLengthBytes,
      boolean useParitySymbol,
      boolean upperSidebandOnly,
      int numberOfTaps,
      int codeNumber,
      int upsamplingFactor,
      int bitsPerSymbol,
      int minCyclesPerFrame,
      int basebandDecimationFactor,
      boolean useQuadratureCarrier,
      int broadcastSampleRate,
      float sampleRate,
      float desiredCarrierFrequency,
      float transitionDuration);

  public static native boolean nativeInitializeDtmf(
      int bytesInToken,
      boolean useParitySymbol,
      int basebandDecimationFactor,
      int tonesPerSymbol,
      float[] toneFrequencies,
      float sampleRate,
      float windowDuration,
      float attackTime,
      float decayTime,
      float sustainTime,
      float releaseTime,
      float sustainAmplitude);

  /** Fills {@code results}; leaves it untouched for an empty token. */
  public static native void nativeEncode(
      byte[] token, Data.EncodeResults results, int numCrcCheckBytes);

  public static native void nativeRelease();
}
