package com.velmar.android.qps.audiomodem;

/** Reaches the PCM conversion of the JNI layer through a test library. */
final class Pcm16TestPeer {
  static {
    System.loadLibrary("ondel_test_peer");
  }

  private Pcm16TestPeer() {}

  static native byte[] toPcm16Bytes(float[] samples);
}
