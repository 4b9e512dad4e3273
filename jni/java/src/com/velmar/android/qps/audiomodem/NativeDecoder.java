package com.velmar.android.qps.audiomodem;

import com.velmar.ondelnet.nano.Data;
import java.nio.ByteBuffer;

/**
 * Receive side of the audio modem in libondel. Decoders live in numbered
 * slots; index -1 is the default slot.
 */
public final class NativeDecoder {
  static {
    System.loadLibrary("ondel");
  }

  private NativeDecoder() {}

  public static native boolean nativeInitializeDsss(
      int decoderIndex,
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
      int maxCandidatesToReturn,
      int numChannels,
      boolean useBrisktone,
      float sampleRate,
      float desiredCarrierFrequency,
      float acquisitionWindowDuration,
      float broadcasterThreshold,
      float receivedSampleRate,
      float bufferDurationInTokens);

  public static native boolean nativeInitializeDtmf(
      int decoderIndex,
      int bytesInToken,
      boolean useParitySymbol,
      int basebandDecimationFactor,
      int tonesPerSymbol,
      int maxCandidatesPerDecodeTokenCall,
      float sampleRate,
      float windowDuration,
      float unused,
      float receivedSampleRate,
      float attackTime,
      float decayTime,
      float sustainTime,
      float releaseTime,
      int numChannels,
      float sustainAmplitude,
      float bufferDurationInTokens,
      float[] toneFrequencies);

  /** {@code buffer} must be direct; it holds 16-bit native-order PCM. */
  public static native void nativeProcessSamples(
      int decoderIndex, ByteBuffer buffer, int offsetBytes, int lengthBytes);

  public static native void nativeProcessSamplesWithBrisktone(
      int decoderIndex, ByteBuffer buffer, int offsetBytes, int lengthBytes);

  public static native void nativeGetTokens(
      int decoderIndex,
      Data.DecodedTokens results,
      int numMessageBytes,
      int numCrcCheckBytes);

  /** {@link #nativeGetTokens} with each token's seconds, score and snrDb filled in. */
  public static native void nativeGetTokenDetails(
      int decoderIndex,
      Data.DecodedTokens results,
      int numMessageBytes,
      int numCrcCheckBytes);

  /** Receiver option: follow a frame period changed by Doppler (fast motion). */
  public static final int RECEIVER_TRACK_FRAME_PERIOD = 1;
  /** Receiver option: demodulate only the frames of a group that carry the signal. */
  public static final int RECEIVER_SELECT_SIGNAL_FRAMES = 2;
  /** Receiver option (DTMF): scale every tone by the strongest tone's level (speech). */
  public static final int RECEIVER_DTMF_COMMON_TONE_LEVEL = 4;
  /**
   * Receiver option (DSSS, with a CRC): when every candidate fails its CRC, check the likeliest
   * few symbol combinations too (a lone token in strong noise).
   */
  public static final int RECEIVER_CRC_LIST_DECODING = 8;

  /**
   * Sets the receiver options of a slot (RECEIVER_* flags, 0 for none; all off after an
   * initialisation); each decoder uses those that apply to it. False for an empty slot or
   * unknown flags.
   */
  public static native boolean nativeSetReceiverOptions(int decoderIndex, int flags);

  public static native boolean nativeDetectBroadcaster(int decoderIndex);

  public static native void nativeWipeInternalData(int decoderIndex);

  /** Largest safe input per call, in bytes. */
  public static native int nativeGetMaxSafeInputSize(int decoderIndex);

  public static native void nativeRelease(int decoderIndex);
}
