package com.velmar.android.qps.audiomodem;

import com.velmar.ondelnet.nano.Data;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/** Audio and decoder set-ups shared by the decoder tests. */
final class DecoderTestAudio {
  private DecoderTestAudio() {}

  static final int BLOCK_BYTES = 8192;

  /** The default DSSS waveform at 44.1 kHz (127 chips, 15 per chip). */
  static void initializeDsssEncoder(int tokenLengthBytes) {
    NativeEncoder.nativeInitializeDsss(
        tokenLengthBytes, false, false, 7, 0, 15, 4, 4, 3, false, 44100, 44100.0f, 18500.0f,
        0.005f);
  }

  /**
   * The waveform the brisktone gate is tuned to: 16 samples per chip at 48 kHz,
   * baseband at a quarter of that.
   */
  static void initializeBrisktoneEncoder() {
    NativeEncoder.nativeInitializeDsss(
        8, false, false, 7, 0, 16, 4, 4, 4, false, 48000, 48000.0f, 18500.0f, 0.005f);
  }

  static boolean initializeDsssDecoder(int index, int tokenLengthBytes) {
    return NativeDecoder.nativeInitializeDsss(
        index, tokenLengthBytes, false, false, 7, 0, 15, 4, 4, 3, false, 2, 1, false, 44100.0f,
        18500.0f, 0.175f, 4.0f, 44100.0f, 4.0f);
  }

  static boolean initializeBrisktoneDecoder(int index) {
    return NativeDecoder.nativeInitializeDsss(
        index, 8, false, false, 7, 0, 16, 4, 4, 4, false, 2, 1, true, 48000.0f, 18500.0f,
        0.175f, 4.0f, 48000.0f, 4.0f);
  }

  /** The default DTMF plan, 5-byte tokens, at 44.1 kHz. */
  static void initializeDtmfEncoder() {
    NativeEncoder.nativeInitializeDtmf(
        5, false, 16, 2, new float[0], 44100.0f, 0.05f, 0.01f, 0.01f, 0.02f, 0.01f, 0.5f);
  }

  static boolean initializeDtmfDecoder(int index, float sustainAmplitude) {
    return NativeDecoder.nativeInitializeDtmf(
        index, 5, false, 16, 2, 2, 44100.0f, 0.05f, 0.0f, 44100.0f, 0.01f, 0.01f, 0.02f, 0.01f, 1,
        sustainAmplitude, 3.0f, new float[0]);
  }

  /** Encodes |message| and surrounds it with |silenceBytes| of silence. */
  static byte[] encode(byte[] message, int numCrcCheckBytes, int silenceBytes) {
    Data.EncodeResults results = new Data.EncodeResults();
    NativeEncoder.nativeEncode(message, results, numCrcCheckBytes);
    byte[] audio = new byte[results.data.length + 2 * silenceBytes];
    System.arraycopy(results.data, 0, audio, silenceBytes, results.data.length);
    return audio;
  }

  static ByteBuffer direct(int capacity) {
    return ByteBuffer.allocateDirect(capacity).order(ByteOrder.nativeOrder());
  }

  /** Feeds |audio| to slot |index| in blocks, optionally through the brisktone path. */
  static void feed(int index, byte[] audio, boolean brisktone) {
    ByteBuffer buffer = direct(BLOCK_BYTES);
    for (int pos = 0; pos < audio.length; pos += BLOCK_BYTES) {
      int n = Math.min(BLOCK_BYTES, audio.length - pos);
      buffer.clear();
      buffer.put(audio, pos, n);
      if (brisktone) {
        NativeDecoder.nativeProcessSamplesWithBrisktone(index, buffer, 0, n);
      } else {
        NativeDecoder.nativeProcessSamples(index, buffer, 0, n);
      }
    }
  }

  static Data.DecodedTokens tokens(int index, int numMessageBytes, int numCrcCheckBytes) {
    Data.DecodedTokens results = new Data.DecodedTokens();
    NativeDecoder.nativeGetTokens(index, results, numMessageBytes, numCrcCheckBytes);
    return results;
  }
}
