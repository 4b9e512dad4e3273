package com.velmar.android.qps.audiomodem;

/**
 * Runs one encoder initialisation that the library must refuse by ending the
 * process; started in a child JVM by NativeEncoderTest.
 */
final class FatalInitialization {
  private FatalInitialization() {}

  public static void main(String[] args) {
    int taps = 7;
    int bitsPerSymbol = 4;
    int broadcastRate = 48000;
    switch (args[0]) {
      case "taps":
        taps = 4;
        break;
      case "bits":
        bitsPerSymbol = 3;
        break;
      case "rate":
        broadcastRate = 0;
        break;
      default:
        throw new IllegalArgumentException(args[0]);
    }
    NativeEncoder.nativeInitializeDsss(
        8, false, false, taps, 0, 15, bitsPerSymbol, 4, 3, false, broadcastRate,
        44100.0f, 18500.0f, 0.005f);
    System.out.println("survived");
  }
}
