package com.velmar.android.qps.audiomodem.api;

import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.ascii;
import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.microphone;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.util.Arrays;
import java.util.EnumSet;
import java.util.Set;
import org.junit.Test;

public class ReceiverOptionTest {
  private static final byte[] MESSAGE = ascii("MOVING");

  /** {@code pcm} as heard from a sender approaching at {@code speed} m/s: time compressed. */
  private static short[] doppler(short[] pcm, double speed) {
    double step = (343.0 + speed) / 343.0;
    short[] out = new short[(int) (pcm.length / step)];
    int half = 32;
    for (int n = 0; n < out.length; n++) {
      double t = n * step;
      int at = (int) Math.floor(t);
      double v = 0;
      for (int k = at - half + 1; k <= at + half; k++) {
        if (k < 0 || k >= pcm.length) continue;
        double x = t - k;
        double sinc = x == 0 ? 1 : Math.sin(Math.PI * x) / (Math.PI * x);
        double window = 0.5 + 0.5 * Math.cos(Math.PI * x / half);
        v += pcm[k] * sinc * window;
      }
      out[n] = (short) Math.max(-32768, Math.min(32767, Math.round(v)));
    }
    return out;
  }

  private static Token decode(short[] pcm, Set<ReceiverOption> options) {
    try (TokenDecoder decoder = TokenDecoder.dsss().receiverOptions(options).build()) {
      assertEquals(options, decoder.receiverOptions());
      decoder.feed(pcm);
      return decoder.bestToken();
    }
  }

  @Test
  public void trackingTheFramePeriodDecodesAtOneMetrePerSecond() {
    short[] pcm;
    try (TokenEncoder encoder = TokenEncoder.dsss().build()) {
      pcm = doppler(microphone(encoder.encode(MESSAGE).samples(), 22050, 22050, 7), 1.0);
    }
    Token standard = decode(pcm, EnumSet.noneOf(ReceiverOption.class));
    assertTrue(standard == null || !Arrays.equals(MESSAGE, standard.bytes()));
    Token tracked = decode(pcm, EnumSet.of(ReceiverOption.TRACK_FRAME_PERIOD));
    assertNotNull(tracked);
    assertArrayEquals(MESSAGE, tracked.bytes());
    assertTrue(tracked.crcChecked());
    // The builders' default is every option: the token a user's decoder hears.
    try (TokenDecoder decoder = TokenDecoder.dsss().build()) {
      assertEquals(EnumSet.allOf(ReceiverOption.class), decoder.receiverOptions());
      decoder.feed(pcm);
      Token token = decoder.bestToken();
      assertNotNull(token);
      assertArrayEquals(MESSAGE, token.bytes());
    }
    try (TokenDecoder dtmf = TokenDecoder.dtmf().build()) {
      assertEquals(EnumSet.allOf(ReceiverOption.class), dtmf.receiverOptions());
    }
  }

  @Test
  public void everyOptionIsItsOwnNativeFlagAndEveryDecoderTakesThem() {
    int all = 0;
    for (ReceiverOption o : ReceiverOption.values()) {
      assertEquals(1, Integer.bitCount(o.flag));
      assertEquals(0, all & o.flag);
      all |= o.flag;
    }
    assertEquals(all, ReceiverOption.flags(EnumSet.allOf(ReceiverOption.class)));
    Set<ReceiverOption> every = EnumSet.allOf(ReceiverOption.class);
    try (TokenDecoder dsss = TokenDecoder.dsss().receiverOptions(every).build();
        TokenDecoder gated = TokenDecoder.brisktone().receiverOptions(every).build();
        TokenDecoder dtmf = TokenDecoder.dtmf().receiverOptions(every).build()) {
      assertEquals(every, dtmf.receiverOptions());
      assertEquals(every, gated.receiverOptions());
      try {
        dsss.receiverOptions().clear();
        fail("the decoder's set is read-only");
      } catch (UnsupportedOperationException expected) {
      }
    }
    // The builder keeps its own copy.
    Set<ReceiverOption> mine = EnumSet.of(ReceiverOption.SELECT_SIGNAL_FRAMES);
    TokenDecoder.DtmfBuilder builder = TokenDecoder.dtmf().receiverOptions(mine);
    mine.add(ReceiverOption.DTMF_COMMON_TONE_LEVEL);
    try (TokenDecoder dtmf = builder.build()) {
      assertEquals(EnumSet.of(ReceiverOption.SELECT_SIGNAL_FRAMES), dtmf.receiverOptions());
    }
    try {
      TokenDecoder.dsss().receiverOptions(null);
      fail("null is refused");
    } catch (NullPointerException expected) {
    }
  }
}
