package com.velmar.android.qps.audiomodem.api;

/** Conversions between 16-bit PCM samples and their little-endian bytes. */
final class Pcm {
  private Pcm() {}

  static short[] fromLittleEndian(byte[] bytes) {
    if (bytes == null) return new short[0];
    short[] samples = new short[bytes.length / 2];
    for (int i = 0; i < samples.length; i++) {
      samples[i] = (short) ((bytes[2 * i] & 0xFF) | (bytes[2 * i + 1] << 8));
    }
    return samples;
  }

  static byte[] toLittleEndian(short[] samples) {
    byte[] bytes = new byte[2 * samples.length];
    for (int i = 0; i < samples.length; i++) {
      bytes[2 * i] = (byte) samples[i];
      bytes[2 * i + 1] = (byte) (samples[i] >> 8);
    }
    return bytes;
  }
}
