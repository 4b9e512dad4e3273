package com.velmar.android.qps.audiomodem.api;

import java.nio.charset.StandardCharsets;
import java.util.Random;

/** Audio and messages shared by the tests of the API. */
final class ApiTestAudio {
  private ApiTestAudio() {}

  static byte[] ascii(String text) {
    return text.getBytes(StandardCharsets.US_ASCII);
  }

  /** {@code before} samples of quiet noise, the token, {@code after} samples of noise. */
  static short[] microphone(short[] token, int before, int after, long seed) {
    Random random = new Random(seed);
    short[] pcm = new short[before + token.length + after];
    for (int i = 0; i < pcm.length; i++) {
      int v = (int) Math.round(random.nextGaussian() * 100.0);
      int t = i - before;
      if (t >= 0 && t < token.length) v += token[t];
      pcm[i] = (short) Math.max(-32768, Math.min(32767, v));
    }
    return pcm;
  }

  /** Each sample repeated on {@code channels} interleaved channels. */
  static short[] interleave(short[] mono, int channels) {
    short[] out = new short[mono.length * channels];
    for (int i = 0; i < mono.length; i++) {
      for (int c = 0; c < channels; c++) out[i * channels + c] = mono[i];
    }
    return out;
  }
}
