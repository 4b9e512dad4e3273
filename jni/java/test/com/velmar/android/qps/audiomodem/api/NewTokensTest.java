package com.velmar.android.qps.audiomodem.api;

import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.ascii;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import org.junit.Test;

/**
 * A capture loop polling every 0.1 s receives each token on the air once
 * through {@link TokenDecoder#newTokens()}, with its start in the fed audio,
 * its score and an SNR estimate; a repeat the transmitter sends later is a
 * new token, and a token polled again is not.
 */
public class NewTokensTest {
  private static final String[] DSSS = {"FIRST!", "SECOND", "SECOND", "THIRD!"};
  private static final String[] DTMF = {"ab1", "ab2", "ab2", "ab3"};

  /** The tokens with {@code gap} s of quiet noise between them; their starts in {@code starts}. */
  private static short[] broadcast(
      TokenEncoder encoder, String[] messages, int rate, double gap, double[] starts) {
    List<short[]> parts = new ArrayList<>();
    int total = (int) (gap * rate);
    for (int i = 0; i < messages.length; i++) {
      short[] t = encoder.encode(ascii(messages[i])).samples();
      parts.add(t);
      starts[i] = total / (double) rate;
      total += t.length + (int) (gap * rate);
    }
    short[] pcm = new short[total];
    Random random = new Random(5);
    int pos = (int) (gap * rate);
    for (short[] t : parts) {
      for (int i = 0; i < t.length; i++) pcm[pos + i] = t[i];
      pos += t.length + (int) (gap * rate);
    }
    for (int i = 0; i < pcm.length; i++) {
      int v = pcm[i] + (int) Math.round(random.nextGaussian() * 300.0);
      pcm[i] = (short) Math.max(-32768, Math.min(32767, v));
    }
    return pcm;
  }

  private static void check(String what, String[] messages, TokenEncoder encoder,
      TokenDecoder decoder, int rate, double tolerance, boolean snr) {
    double[] starts = new double[messages.length];
    short[] pcm = broadcast(encoder, messages, rate, 2.0, starts);
    List<Token> received = new ArrayList<>();
    int block = rate / 10;
    for (int i = 0; i < pcm.length; i += block) {
      decoder.feed(pcm, i, Math.min(block, pcm.length - i));
      received.addAll(decoder.newTokens());
    }
    assertEquals(what + ": " + received, messages.length, received.size());
    for (int i = 0; i < messages.length; i++) {
      Token t = received.get(i);
      assertArrayEquals(what, ascii(messages[i]), t.bytes());
      assertEquals(what + " start of " + t, starts[i], t.seconds(), tolerance);
      assertTrue(what + " score of " + t, t.score() > 0);
      assertEquals(what + " SNR of " + t, snr, !Float.isNaN(t.snrDb()));
    }
    // Asked again, the last token is in the history still but not new.
    assertFalse(decoder.tokens().isEmpty());
    assertTrue(decoder.newTokens().isEmpty());
  }

  @Test
  public void eachTokenOnceWithItsStart() {
    try (TokenEncoder encoder = TokenEncoder.dsss().build();
        TokenDecoder decoder = TokenDecoder.dsss().build()) {
      check("dsss", DSSS, encoder, decoder, 44100, 0.02, true);
    }
    try (TokenEncoder encoder = TokenEncoder.dsss().waveform(DsssWaveform.BRISKTONE).build();
        TokenDecoder decoder = TokenDecoder.brisktone().channels(1).build()) {
      check("brisktone", DSSS, encoder, decoder, 48000, 0.02, true);
    }
    try (TokenEncoder encoder = TokenEncoder.dtmf().build();
        TokenDecoder decoder = TokenDecoder.dtmf().build()) {
      check("dtmf", DTMF, encoder, decoder, 44100, 0.06, false);
    }
  }
}
