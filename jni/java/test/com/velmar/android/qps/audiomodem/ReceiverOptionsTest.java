package com.velmar.android.qps.audiomodem;

import static com.velmar.android.qps.audiomodem.DecoderTestAudio.encode;
import static com.velmar.android.qps.audiomodem.DecoderTestAudio.feed;
import static com.velmar.android.qps.audiomodem.DecoderTestAudio.tokens;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import com.velmar.ondelnet.nano.Data;
import org.junit.After;
import org.junit.Test;

public class ReceiverOptionsTest {
  private static final byte[] TOKEN = {(byte) 0xC0, (byte) 0xFF, (byte) 0xEE, 1, 2, 3, 4, 5};
  private static final int ALL =
      NativeDecoder.RECEIVER_TRACK_FRAME_PERIOD
          | NativeDecoder.RECEIVER_SELECT_SIGNAL_FRAMES
          | NativeDecoder.RECEIVER_DTMF_COMMON_TONE_LEVEL;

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
