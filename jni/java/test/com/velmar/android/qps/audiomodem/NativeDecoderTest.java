package com.velmar.android.qps.audiomodem;

import static com.velmar.android.qps.audiomodem.DecoderTestAudio.direct;
import static com.velmar.android.qps.audiomodem.DecoderTestAudio.encode;
import static com.velmar.android.qps.audiomodem.DecoderTestAudio.feed;
import static com.velmar.android.qps.audiomodem.DecoderTestAudio.tokens;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;

import com.velmar.ondelnet.nano.Data;
import java.nio.ByteBuffer;
import java.util.Arrays;
import org.junit.After;
import org.junit.Test;

public class NativeDecoderTest {
  private static final byte[] TOKEN_A = {(byte) 0xC0, (byte) 0xFF, (byte) 0xEE, 1, 2, 3, 4, 5};
  private static final byte[] TOKEN_B = {9, 8, 7, 6, 5, 4, 3, 2};
  private static final int SILENCE_44K = 44100; // bytes: half a second
  private static final int SILENCE_48K = 48000;

  @After
  public void release() {
    NativeEncoder.nativeRelease();
    for (int i = -1; i < 4; i++) NativeDecoder.nativeRelease(i);
  }

  private static byte[] dsssToken(byte[] message, int numCrcCheckBytes) {
    DecoderTestAudio.initializeDsssEncoder(8);
    return encode(message, numCrcCheckBytes, SILENCE_44K);
  }

  /** The best candidate is |expected|; every candidate has its length. */
  private static void assertTokens(Data.DecodedTokens results, byte[] expected) {
    assertNotNull(results.token);
    assertTrue(results.token.length >= 1);
    assertArrayEquals(expected, results.token[0].token);
    for (Data.DecodedToken token : results.token) assertEquals(expected.length, token.token.length);
  }

  @Test
  public void twoSlotsDecodeDifferentTokensAtOnce() {
    byte[] a = dsssToken(TOKEN_A, 0);
    byte[] b = dsssToken(TOKEN_B, 0);
    assertTrue(DecoderTestAudio.initializeDsssDecoder(0, 8));
    assertTrue(DecoderTestAudio.initializeDsssDecoder(-1, 8));
    // Interleaved deliveries: each slot keeps its own stream.
    ByteBuffer buffer = direct(4096);
    for (int pos = 0; pos < Math.max(a.length, b.length); pos += 4096) {
      if (pos < a.length) {
        int n = Math.min(4096, a.length - pos);
        buffer.clear();
        buffer.put(a, pos, n);
        NativeDecoder.nativeProcessSamples(0, buffer, 0, n);
      }
      if (pos < b.length) {
        int n = Math.min(4096, b.length - pos);
        buffer.clear();
        buffer.put(b, pos, n);
        NativeDecoder.nativeProcessSamples(-1, buffer, 0, n);
      }
    }
    assertTokens(tokens(0, 8, 0), TOKEN_A);
    assertTokens(tokens(-1, 8, 0), TOKEN_B);

    // Re-initialising the default slot replaces its decoder; slot 0 keeps its own.
    assertTrue(DecoderTestAudio.initializeDsssDecoder(-1, 8));
    assertNull(tokens(-1, 8, 0).token);
    assertTokens(tokens(0, 8, 0), TOKEN_A);

    // Wiping erases the audio held.
    NativeDecoder.nativeWipeInternalData(0);
    assertNull(tokens(0, 8, 0).token);
  }

  @Test
  public void crcProtectedTokenReturnsItsMessageBytes() {
    byte[] message = {'a', 'b', 'c', 'd', 'e', 'f'};
    byte[] audio = dsssToken(message, 2);
    assertTrue(DecoderTestAudio.initializeDsssDecoder(2, 8));
    feed(2, audio, false);
    Data.DecodedTokens results = tokens(2, 6, 2);
    assertTokens(results, message);
    assertEquals(6, results.token[0].token.length);
    // Read without the CRC check, the token is the message and its CRC.
    byte[] whole = tokens(2, 8, 0).token[0].token;
    assertArrayEquals(message, Arrays.copyOf(whole, 6));

    // Refused splits leave the results as they were.
    Data.DecodedToken[] sentinel = new Data.DecodedToken[0];
    int[][] refused = {{7, 2}, {0, 8}, {9, -1}, {7, 1}};
    for (int[] split : refused) {
      Data.DecodedTokens untouched = new Data.DecodedTokens();
      untouched.token = sentinel;
      NativeDecoder.nativeGetTokens(2, untouched, split[0], split[1]);
      assertSame(split[0] + "+" + split[1], sentinel, untouched.token);
    }
  }

  @Test
  public void brisktoneSamplesHaveNoEffectOnPlainDecoders() {
    byte[] audio = dsssToken(TOKEN_A, 0);
    assertTrue(DecoderTestAudio.initializeDsssDecoder(1, 8));
    feed(1, audio, true);
    assertNull(tokens(1, 8, 0).token);
    assertFalse(NativeDecoder.nativeDetectBroadcaster(1));
    feed(1, audio, false);
    assertTokens(tokens(1, 8, 0), TOKEN_A);

    DecoderTestAudio.initializeDtmfEncoder();
    byte[] dtmf = encode(new byte[] {'a', 'b', 'c'}, 2, SILENCE_44K);
    assertTrue(DecoderTestAudio.initializeDtmfDecoder(1, 0.5f));
    feed(1, dtmf, true);
    assertNull(tokens(1, 3, 2).token);
    feed(1, dtmf, false);
    assertTokens(tokens(1, 3, 2), new byte[] {'a', 'b', 'c'});
    assertFalse(NativeDecoder.nativeDetectBroadcaster(1));
  }

  @Test
  public void brisktoneDecoderOpensOnAToken() {
    assertTrue(DecoderTestAudio.initializeBrisktoneDecoder(-1));
    // Closed on silence: nothing reaches the DSSS decoder.
    feed(-1, new byte[4 * SILENCE_48K], true);
    assertFalse(NativeDecoder.nativeDetectBroadcaster(-1));
    assertNull(tokens(-1, 8, 0).token);

    DecoderTestAudio.initializeBrisktoneEncoder();
    byte[] audio = encode(TOKEN_A, 0, SILENCE_48K);
    feed(-1, audio, true);
    assertTokens(tokens(-1, 8, 0), TOKEN_A);
    // Four tokens of history (4 * 17 frames of 2032 samples) less one, in
    // bytes.
    assertEquals(2 * 3 * 17 * 2032, NativeDecoder.nativeGetMaxSafeInputSize(-1));

    // Floats from the plain path reach the gate too.
    assertTrue(DecoderTestAudio.initializeBrisktoneDecoder(-1));
    feed(-1, audio, false);
    assertTokens(tokens(-1, 8, 0), TOKEN_A);
  }

  @Test
  public void bufferRegionsAndLimits() {
    byte[] audio = dsssToken(TOKEN_A, 0);
    assertTrue(DecoderTestAudio.initializeDsssDecoder(0, 8));
    // Four tokens of 0.73435 s at 44.1 kHz (129540 samples) less one token
    // (32385), in bytes: always even.
    assertEquals(2 * (129540 - 32385), NativeDecoder.nativeGetMaxSafeInputSize(0));
    // The token sits between bytes of junk that offset and length skip.
    ByteBuffer buffer = direct(audio.length + 6000);
    for (int i = 0; i < 4000; i++) buffer.put((byte) (i * 37));
    buffer.put(audio);
    while (buffer.hasRemaining()) buffer.put((byte) 0x55);
    for (int pos = 0; pos < audio.length; pos += 8192) {
      NativeDecoder.nativeProcessSamples(0, buffer, 4000 + pos, Math.min(8192, audio.length - pos));
    }
    NativeDecoder.nativeProcessSamples(0, buffer, 0, 0); // empty region
    assertTokens(tokens(0, 8, 0), TOKEN_A);
  }

  @Test
  public void dtmfRefusalKeepsTheSlot() {
    assertTrue(DecoderTestAudio.initializeDsssDecoder(3, 8));
    assertFalse(DecoderTestAudio.initializeDtmfDecoder(3, 1.5f)); // amplitude beyond 1
    assertEquals(2 * (129540 - 32385), NativeDecoder.nativeGetMaxSafeInputSize(3));
  }

  @Test
  public void slotsWithoutDecoderAnswerAtOnce() {
    // Unreached, negative and released slots; the other arguments are not
    // read, so not even a null buffer is refused.
    assertTrue(DecoderTestAudio.initializeDsssDecoder(0, 8));
    NativeDecoder.nativeRelease(0);
    Data.DecodedTokens results = new Data.DecodedTokens();
    for (int index : new int[] {0, -2, 100000, Integer.MIN_VALUE, Integer.MAX_VALUE}) {
      NativeDecoder.nativeProcessSamples(index, null, 1, 3);
      NativeDecoder.nativeProcessSamplesWithBrisktone(index, null, 1, 3);
      NativeDecoder.nativeGetTokens(index, results, 8, 0);
      assertNull(results.token);
      assertFalse(NativeDecoder.nativeDetectBroadcaster(index));
      NativeDecoder.nativeWipeInternalData(index);
      assertEquals(0, NativeDecoder.nativeGetMaxSafeInputSize(index));
      NativeDecoder.nativeRelease(index);
    }
    // Initialisations refuse indices below -1 and beyond the registry's bound.
    assertFalse(DecoderTestAudio.initializeDsssDecoder(-2, 8));
    assertFalse(DecoderTestAudio.initializeDtmfDecoder(Integer.MAX_VALUE, 0.5f));
    assertEquals(0, NativeDecoder.nativeGetMaxSafeInputSize(-2));
  }

  @Test
  public void invalidSampleBuffersAndGatesEndTheProcess() throws Exception {
    String[][] cases = {
      {"valid", null},
      {"odd_length", "Check failed: length_bytes % 2 == 0"},
      {"past_end", "Check failed: length_bytes + offset_bytes <= capacity_bytes"},
      {"sum_overflow", "Check failed: length_bytes + offset_bytes <= capacity_bytes"},
      {"negative_offset", "Check failed: offset_bytes >= 0"},
      {"odd_offset", "Check failed: offset_bytes % 2 == 0"},
      {"negative_length", "Check failed: length_bytes >= 0"},
      {"heap_buffer", "'direct_buffer' Must be non NULL"},
      {"brisktone_past_end", "Check failed: length_bytes + offset_bytes <= capacity_bytes"},
      {"brisktone_low_rate", "'brisktone_detector' Must be non NULL"},
    };
    for (String[] c : cases) {
      String result = ChildJvm.run(FatalDecoderCall.class, c[0]);
      if (c[1] == null) {
        assertTrue(c[0] + ": " + result, result.startsWith("0\n"));
        assertTrue(c[0] + ": " + result, result.contains("survived"));
        continue;
      }
      assertFalse(c[0] + ": " + result, result.startsWith("0\n"));
      assertFalse(c[0] + ": " + result, result.contains("survived"));
      assertTrue(c[0] + ": " + result, result.contains(c[1]));
      assertTrue(c[0] + ": " + result, result.contains("native : terminating."));
    }
  }
}
