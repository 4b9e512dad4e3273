package com.velmar.android.qps.audiomodem;

import static org.junit.Assert.assertEquals;

import org.junit.Test;

public class Pcm16ConversionTest {
  private static String hex(byte[] bytes) {
    StringBuilder out = new StringBuilder();
    for (byte b : bytes) {
      if (out.length() > 0) out.append(' ');
      out.append(String.format("%02X", b & 0xFF));
    }
    return out.toString();
  }

  @Test
  public void samplesBecomeLittleEndianTruncatedAndSaturated() {
    Object[][] cases = {
      {1.0f, "FF 7F"},
      {-1.0f, "00 80"},
      {0.5f, "00 40"},
      {-0.5f, "00 C0"},
      {-0.00001f, "00 00"},
      {1.0f / 32768, "01 00"},
      // Truncation toward zero, not rounding: -1.9 steps become -1.
      {-1.9f / 32768, "FF FF"},
      {0.9999f, "FC 7F"},
      {2.0f, "FF 7F"},
      {-3.0f, "00 80"},
      {1e30f, "FF 7F"},
      {Float.NEGATIVE_INFINITY, "00 80"},
      {Float.NaN, "00 00"},
    };
    for (Object[] c : cases) {
      float x = (Float) c[0];
      assertEquals("sample " + x, c[1], hex(Pcm16TestPeer.toPcm16Bytes(new float[] {x})));
    }
  }

  @Test
  public void arrayHoldsTwoBytesPerSampleInOrder() {
    byte[] pcm = Pcm16TestPeer.toPcm16Bytes(new float[] {0.25f, -1.0f, 0.0f});
    assertEquals("00 20 00 80 00 00", hex(pcm));
    assertEquals(0, Pcm16TestPeer.toPcm16Bytes(new float[0]).length);
  }
}
