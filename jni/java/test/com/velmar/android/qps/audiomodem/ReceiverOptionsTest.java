package com.velmar.android.qps.audiomodem;

import static com.velmar.android.qps.audiomodem.DecoderTestAudio.encode;
import static com.velmar.android.qps.audiomodem.DecoderTestAudio.feed;
import static com.velmar.android.qps.audiomodem.DecoderTestAudio.tokens;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import com.velmar.ondelnet.nano.Data;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.ShortBuffer;
import java.util.Random;
import org.junit.After;
import org.junit.Test;

public class ReceiverOptionsTest {
  private static final byte[] TOKEN = {(byte) 0xC0, (byte) 0xFF, (byte) 0xEE, 1, 2, 3, 4, 5};
  private static final int ALL =
      NativeDecoder.RECEIVER_TRACK_FRAME_PERIOD
          | NativeDecoder.RECEIVER_SELECT_SIGNAL_FRAMES
          | NativeDecoder.RECEIVER_DTMF_COMMON_TONE_LEVEL
          | NativeDecoder.RECEIVER_CRC_LIST_DECODING;

  @After
  public void release() {
    NativeEncoder.nativeRelease();
    for (int i = -1; i < 3; i++) NativeDecoder.nativeRelease(i);
  }

  @Test
  public void dsssDecoderDecodesWithTheOptionsOn() {
    DecoderTestAudio.initializeDsssEncoder(8);
    byte[] audio = encode(TOKEN, 0, 44100);
    assertTrue(DecoderTestAudio.initializeDsssDecoder(0, 8));
    assertTrue(NativeDecoder.nativeSetReceiverOptions(0, ALL));
    // Unknown flags are refused and change nothing.
    assertFalse(NativeDecoder.nativeSetReceiverOptions(0, 1 << 5));
    feed(0, audio, false);
    Data.DecodedTokens results = tokens(0, 8, 0);
    assertNotNull(results.token);
    assertArrayEquals(TOKEN, results.token[0].token);
    assertTrue(NativeDecoder.nativeSetReceiverOptions(0, 0));
  }

  @Test
  public void crcListDecodingRecoversTwoWrongSymbols() {
    // The token with its CRC blended with one that differs in two symbols,
    // weighted 55 to 45: both candidates fail the CRC; the list holds it.
    byte[] message = {'a', 'b', 'c', 'd', 'e', 'f'};
    DecoderTestAudio.initializeDsssEncoder(8);
    byte[] sent = encode(message, 2, 44100);
    Data.DecodedTokens plain = null;
    assertTrue(DecoderTestAudio.initializeDsssDecoder(0, 8));
    feed(0, sent, false);
    plain = tokens(0, 8, 0);
    byte[] wrong = plain.token[0].token.clone();
    wrong[1] ^= 0x01;
    wrong[4] ^= 0x30;
    byte[] audio = blend(sent, encode(wrong, 0, 44100), 0.55, 300.0, 5);
    for (int flags : new int[] {0, NativeDecoder.RECEIVER_CRC_LIST_DECODING}) {
      assertTrue(DecoderTestAudio.initializeDsssDecoder(0, 8));
      assertTrue(NativeDecoder.nativeSetReceiverOptions(0, flags));
      feed(0, audio, false);
      Data.DecodedTokens results = tokens(0, 6, 2);
      if (flags == 0) {
        assertNull(results.token);
      } else {
        assertNotNull(results.token);
        assertArrayEquals(message, results.token[0].token);
      }
    }
  }

  /** 16-bit audio a + weight (b - a) plus seeded Gaussian noise of deviation sigma. */
  private static byte[] blend(byte[] a, byte[] b, double weight, double sigma, long seed) {
    ShortBuffer x = ByteBuffer.wrap(a).order(ByteOrder.nativeOrder()).asShortBuffer();
    ShortBuffer y = ByteBuffer.wrap(b).order(ByteOrder.nativeOrder()).asShortBuffer();
    byte[] out = new byte[a.length];
    ShortBuffer z = ByteBuffer.wrap(out).order(ByteOrder.nativeOrder()).asShortBuffer();
    Random random = new Random(seed);
    for (int i = 0; i < x.limit(); i++) {
      double v = x.get(i) + weight * (y.get(i) - x.get(i)) + sigma * random.nextGaussian();
      z.put(i, (short) Math.max(-32768, Math.min(32767, Math.round(v))));
    }
    return out;
  }

  @Test
  public void everyKindOfDecoderTakesOptionsButEmptySlotsDoNot() {
    assertFalse(NativeDecoder.nativeSetReceiverOptions(2, ALL));  // empty slot
    assertFalse(NativeDecoder.nativeSetReceiverOptions(-2, ALL));  // no such slot
    assertTrue(DecoderTestAudio.initializeBrisktoneDecoder(1));
    assertTrue(NativeDecoder.nativeSetReceiverOptions(1, ALL));

    // A DTMF token still decodes after its slot changed options mid-stream.
    DecoderTestAudio.initializeDtmfEncoder();
    byte[] dtmf = encode(new byte[] {'a', 'b', 'c'}, 2, 44100);
    assertTrue(DecoderTestAudio.initializeDtmfDecoder(-1, 0.5f));
    feed(-1, dtmf, false);
    assertNotNull(tokens(-1, 3, 2).token);
    assertTrue(NativeDecoder.nativeSetReceiverOptions(-1, ALL));
    Data.DecodedTokens results = tokens(-1, 3, 2);
    assertNotNull(results.token);
    assertArrayEquals(new byte[] {'a', 'b', 'c'}, results.token[0].token);
  }
}
