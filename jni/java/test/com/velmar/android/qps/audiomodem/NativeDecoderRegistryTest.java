package com.velmar.android.qps.audiomodem;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import com.velmar.ondelnet.nano.Data;
import org.junit.Test;

/** Runs in a JVM of its own, so the registry starts empty. */
public class NativeDecoderRegistryTest {
  // Three DTMF tokens of history (9 symbols of 2208 samples each) less one,
  // in bytes.
  private static final int DTMF_LIMIT = 2 * 2 * 9 * 2208;

  @Test
  public void indexThreeOnAnEmptyRegistry() {
    assertTrue(DecoderTestAudio.initializeDsssDecoder(3, 8));
    assertEquals(2 * (129540 - 32385), NativeDecoder.nativeGetMaxSafeInputSize(3));
    // Entries 0 to 2 exist now, empty; index 4 was never reached.
    Data.DecodedTokens results = new Data.DecodedTokens();
    for (int index = 0; index <= 4; index++) {
      if (index == 3) continue;
      assertEquals(0, NativeDecoder.nativeGetMaxSafeInputSize(index));
      assertFalse(NativeDecoder.nativeDetectBroadcaster(index));
      NativeDecoder.nativeGetTokens(index, results, 8, 0);
      assertNull(results.token);
    }
    // An entry made empty on the way can be filled later.
    assertTrue(DecoderTestAudio.initializeDtmfDecoder(1, 0.5f));
    assertEquals(DTMF_LIMIT, NativeDecoder.nativeGetMaxSafeInputSize(1));
    // Releasing 3 leaves it empty; the other slots are unaffected.
    NativeDecoder.nativeRelease(3);
    assertEquals(0, NativeDecoder.nativeGetMaxSafeInputSize(3));
    assertEquals(DTMF_LIMIT, NativeDecoder.nativeGetMaxSafeInputSize(1));
    NativeDecoder.nativeRelease(1);
    NativeDecoder.nativeRelease(3);
    assertEquals(0, NativeDecoder.nativeGetMaxSafeInputSize(1));
  }
}
