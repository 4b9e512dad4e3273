package com.velmar.android.qps.audiomodem;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;

import com.velmar.ondelnet.nano.Data;
import org.junit.After;
import org.junit.Test;

public class NativeEncoderTest {
  private static final byte[] EIGHT_BYTES = {1, 2, 3, 4, 5, 6, 7, 8};
  private static final byte[] FIVE_BYTES = {0, 0, 0, 0, 0};

  /** The default DSSS waveform at 44.1 kHz, played at 48 kHz. */
  private static boolean initializeDefaultDsss(int tokenLengthBytes) {
    return NativeEncoder.nativeInitializeDsss(
        tokenLengthBytes, false, false, 7, 0, 15, 4, 4, 3, false, 48000,
        44100.0f, 18500.0f, 0.005f);
  }

  /** The default DTMF plan with a 10 ms attack, decay and release. */
  private static boolean initializeDtmf(float[] tones, float sustainAmplitude) {
    return NativeEncoder.nativeInitializeDtmf(
        5, false, 16, 2, tones, 44100.0f, 0.05f, 0.01f, 0.01f, 0.02f, 0.01f,
        sustainAmplitude);
  }

  private static Data.EncodeResults encode(byte[] token, int numCrcCheckBytes) {
    Data.EncodeResults results = new Data.EncodeResults();
    NativeEncoder.nativeEncode(token, results, numCrcCheckBytes);
    return results;
  }

  private static short sample(byte[] pcm, int index) {
    return (short) ((pcm[2 * index] & 0xFF) | (pcm[2 * index + 1] << 8));
  }

  private static int peak(byte[] pcm) {
    int peak = 0;
    for (int i = 0; i < pcm.length / 2; i++) peak = Math.max(peak, Math.abs(sample(pcm, i)));
    return peak;
  }

  @After
  public void release() {
    NativeEncoder.nativeRelease();
  }

  @Test
  public void defaultDsssTokenAt48kHz() {
    assertTrue(initializeDefaultDsss(8));
    Data.EncodeResults results = encode(EIGHT_BYTES, 0);
    assertEquals(2 * 35249, results.data.length);
    assertEquals(2 * 240, results.startTransition.length);
    assertEquals(Float.valueOf(48000.0f), results.sampleRateHz);
    // Peak 0.5 of full scale.
    int peak = peak(results.data);
    assertTrue("peak " + peak, peak == 16383 || peak == 16384);
    // The transition ends with the token's last sample, faded by 240/241.
    int last = sample(results.data, 35248);
    int transitionLast = sample(results.startTransition, 239);
    assertTrue(Math.abs(transitionLast - last * 240.0 / 241.0) <= 1.0);
  }

  @Test
  public void dsssTokenWithCrc() {
    assertTrue(initializeDefaultDsss(8));
    Data.EncodeResults results = encode(new byte[] {1, 2, 3, 4, 5, 6}, 2);
    assertEquals(2 * 35249, results.data.length);
    assertEquals(2 * 240, results.startTransition.length);
  }

  @Test
  public void refusedTokensGiveEmptyArraysButTheSampleRate() {
    assertTrue(initializeDefaultDsss(8));
    Object[][] cases = {
      {EIGHT_BYTES, 2}, // 8 + 2 bytes do not fit an 8-byte token
      {new byte[] {1, 2, 3, 4, 5, 6, 7}, 1}, // unsupported check byte count
      {new byte[] {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1},
    };
    for (Object[] c : cases) {
      Data.EncodeResults results = encode((byte[]) c[0], (Integer) c[1]);
      assertEquals(0, results.data.length);
      assertEquals(0, results.startTransition.length);
      assertEquals(Float.valueOf(48000.0f), results.sampleRateHz);
    }
  }

  @Test
  public void twoByteDsssToken() {
    // 4 bits per symbol: 4 data symbols and the start symbol, 5 frames of
    // 1905 samples at 44.1 kHz, 10367 samples at 48 kHz.
    assertTrue(initializeDefaultDsss(2));
    assertEquals(2 * 10367, encode(new byte[] {(byte) 0xA7, 0x5C}, 0).data.length);
    assertEquals(0, encode(new byte[] {(byte) 0xA7, 0x5C}, 2).data.length);
  }

  @Test
  public void emptyTokenLeavesTheResultsAlone() {
    assertTrue(initializeDefaultDsss(8));
    Data.EncodeResults results = new Data.EncodeResults();
    byte[] data = {9};
    byte[] transition = {8};
    Float rate = Float.valueOf(1.5f);
    results.data = data;
    results.startTransition = transition;
    results.sampleRateHz = rate;
    NativeEncoder.nativeEncode(new byte[0], results, 0);
    assertSame(data, results.data);
    assertSame(transition, results.startTransition);
    assertSame(rate, results.sampleRateHz);
  }

  @Test
  public void encodeWithoutEncoderLeavesTheResultsAlone() {
    Data.EncodeResults results = new Data.EncodeResults();
    NativeEncoder.nativeEncode(EIGHT_BYTES, results, 0);
    assertEquals(null, results.data);
    assertEquals(null, results.startTransition);
    assertEquals(null, results.sampleRateHz);

    assertTrue(initializeDefaultDsss(8));
    NativeEncoder.nativeRelease();
    NativeEncoder.nativeEncode(EIGHT_BYTES, results, 0);
    assertEquals(null, results.data);
  }

  @Test
  public void dtmfReplacesDsss() {
    assertTrue(initializeDefaultDsss(8));
    assertTrue(initializeDtmf(new float[0], 0.5f));
    Data.EncodeResults results = encode(FIVE_BYTES, 0);
    assertEquals(2 * 19872, results.data.length);
    assertNotNull(results.startTransition);
    assertEquals(0, results.startTransition.length);
    assertEquals(Float.valueOf(44100.0f), results.sampleRateHz);
    // Peak at full scale; every frame starts at phase 0 of its tones.
    int peak = peak(results.data);
    assertTrue("peak " + peak, peak >= 32767);
    for (int frame = 0; frame < 9; frame++) {
      assertEquals(0, sample(results.data, frame * 2208));
    }
    // Three message bytes and the CRC fill the five-byte token.
    assertEquals(2 * 19872, encode(new byte[] {'a', 'b', 'c'}, 2).data.length);
  }

  @Test
  public void dtmfRefusalKeepsThePreviousEncoder() {
    assertTrue(initializeDefaultDsss(8));
    assertFalse(initializeDtmf(new float[0], 1.5f)); // amplitude outside [0, 1]
    assertFalse(
        NativeEncoder.nativeInitializeDtmf(
            5, false, 16, 2, new float[0], 44100.0f, 0.05f, 0.05f, 0.0f, 0.0f,
            0.01f, 0.5f)); // longer than the window
    Data.EncodeResults results = encode(EIGHT_BYTES, 0);
    assertEquals(2 * 35249, results.data.length);
    assertEquals(Float.valueOf(48000.0f), results.sampleRateHz);
  }

  @Test
  public void dtmfWithItsOwnTones() {
    // Six tones in pairs: 15 symbols, base 14, so five bytes need 11 message
    // symbols; with the spacer a token is 12 frames.
    float[] tones = {600, 700, 800, 900, 1000, 1100};
    assertTrue(initializeDtmf(tones, 0.5f));
    Data.EncodeResults results = encode(FIVE_BYTES, 0);
    assertEquals(2 * 12 * 2208, results.data.length);
    assertArrayEquals(new float[] {600, 700, 800, 900, 1000, 1100}, tones, 0.0f);
  }

  @Test
  public void invalidDsssParametersEndTheProcess() throws Exception {
    String[][] cases = {
      {"taps", "Check failed: number_of_taps >= kMinTaps"},
      {"bits", "BitsPerSymbolOk(bits_per_symbol)"},
      {"rate", "Check failed: params_.broadcast_sample_rate > 0.0"},
    };
    for (String[] c : cases) {
      String result = ChildJvm.run(FatalInitialization.class, c[0]);
      assertFalse(c[0] + ": " + result, result.startsWith("0\n"));
      assertFalse(c[0] + ": " + result, result.contains("survived"));
      assertTrue(c[0] + ": " + result, result.contains(c[1]));
      assertTrue(c[0] + ": " + result, result.contains("native : terminating."));
    }
  }
}
