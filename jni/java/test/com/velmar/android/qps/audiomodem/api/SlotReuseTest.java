package com.velmar.android.qps.audiomodem.api;

import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.ascii;
import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.microphone;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import org.junit.Test;

/** Objects own their slots: closing frees them for the next object, however often. */
public class SlotReuseTest {
  @Test
  public void decoderSlotsAreReusedAcrossManyCycles() {
    Random random = new Random(5);
    List<TokenDecoder> open = new ArrayList<>();
    for (int cycle = 0; cycle < 2000; cycle++) {
      if (open.size() < 8 && (open.isEmpty() || random.nextBoolean())) {
        open.add(
            random.nextBoolean()
                ? TokenDecoder.dtmf().build()
                : TokenDecoder.dtmf().tokenBytes(4).candidates(2).build());
      } else {
        TokenDecoder d = open.remove(random.nextInt(open.size()));
        d.close();
        if (random.nextInt(4) == 0) d.close();
      }
      assertEquals(open.size(), NativeAccess.decoderSlotsInUse());
    }
    for (TokenDecoder d : open) d.close();
    assertEquals(0, NativeAccess.decoderSlotsInUse());
  }

  @Test
  public void aReusedSlotStartsFresh() {
    EncodedToken token;
    try (TokenEncoder encoder = TokenEncoder.dtmf().build()) {
      token = encoder.encode(ascii("abc"));
    }
    try (TokenDecoder first = TokenDecoder.dtmf().build()) {
      first.feed(microphone(token.samples(), 22050, 22050, 1));
      assertNotNull(first.bestToken());
    }
    // The next decoder takes the freed slot and hears nothing of the old audio.
    try (TokenDecoder second = TokenDecoder.dtmf().build()) {
      assertTrue(second.tokens().isEmpty());
      second.feed(microphone(token.samples(), 22050, 22050, 2));
      assertArrayEquals(ascii("abc"), second.bestToken().bytes());
    }
  }

  @Test
  public void encodersTakeTurnsInTheOneEngine() {
    byte[] message = ascii("turn!!");
    short[] dsssAlone;
    short[] dtmfAlone;
    try (TokenEncoder dsss = TokenEncoder.dsss().build()) {
      dsssAlone = dsss.encode(message).samples();
    }
    try (TokenEncoder dtmf = TokenEncoder.dtmf().tokenBytes(8).build()) {
      dtmfAlone = dtmf.encode(message).samples();
    }
    List<TokenEncoder> encoders = new ArrayList<>();
    List<short[]> expected = new ArrayList<>();
    for (int i = 0; i < 50; i++) {
      boolean dsss = i % 3 != 0;
      encoders.add(dsss ? TokenEncoder.dsss().build() : TokenEncoder.dtmf().tokenBytes(8).build());
      expected.add(dsss ? dsssAlone : dtmfAlone);
    }
    // Each encode rebuilds the engine when another encoder replaced it.
    Random random = new Random(3);
    for (int n = 0; n < 100; n++) {
      int i = random.nextInt(encoders.size());
      assertArrayEquals(expected.get(i), encoders.get(i).encode(message).samples());
    }
    // Closing the encoder that does not hold the engine leaves the holder working.
    TokenEncoder holder = encoders.get(0);
    holder.encode(message);
    for (TokenEncoder e : encoders) if (e != holder) e.close();
    assertArrayEquals(expected.get(0), holder.encode(message).samples());
    holder.close();
  }
}
