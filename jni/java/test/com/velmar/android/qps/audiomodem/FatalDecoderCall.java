package com.velmar.android.qps.audiomodem;

import java.nio.ByteBuffer;

/**
 * Delivers one sample region or initialisation that the library must refuse
 * by ending the process ("valid" delivers good regions); started in a child
 * JVM by NativeDecoderTest.
 */
final class FatalDecoderCall {
  private FatalDecoderCall() {}

  public static void main(String[] args) {
    DecoderTestAudio.initializeDsssDecoder(-1, 8);
    ByteBuffer buffer = DecoderTestAudio.direct(4096);
    switch (args[0]) {
      case "valid":
        NativeDecoder.nativeProcessSamples(-1, buffer, 0, 4096);
        NativeDecoder.nativeProcessSamples(-1, buffer, 2, 4094);
        break;
      case "odd_length":
        NativeDecoder.nativeProcessSamples(-1, buffer, 0, 4095);
        break;
      case "past_end":
        NativeDecoder.nativeProcessSamples(-1, buffer, 2, 4096);
        break;
      case "sum_overflow":
        NativeDecoder.nativeProcessSamples(-1, buffer, Integer.MAX_VALUE - 1, 2);
        break;
      case "negative_offset":
        NativeDecoder.nativeProcessSamples(-1, buffer, -2, 4);
        break;
      case "odd_offset":
        NativeDecoder.nativeProcessSamples(-1, buffer, 1, 4094);
        break;
      case "negative_length":
        NativeDecoder.nativeProcessSamples(-1, buffer, 2, -2);
        break;
      case "heap_buffer":
        NativeDecoder.nativeProcessSamples(-1, ByteBuffer.allocate(4096), 0, 4096);
        break;
      case "brisktone_low_rate":
        // The gate's detector needs 36994 Hz or more.
        NativeDecoder.nativeInitializeDsss(
            0, 8, false, false, 7, 0, 15, 4, 4, 3, false, 2, 1, true, 44100.0f, 18500.0f,
            0.175f, 4.0f, 36993.0f, 4.0f);
        break;
      case "brisktone_past_end":
        NativeDecoder.nativeProcessSamplesWithBrisktone(-1, buffer, 4096, 2);
        break;
      default:
        throw new IllegalArgumentException(args[0]);
    }
    System.out.println("survived");
  }
}
