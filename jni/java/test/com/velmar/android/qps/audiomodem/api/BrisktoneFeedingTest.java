package com.velmar.android.qps.audiomodem.api;

import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.ascii;
import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.interleave;
import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.microphone;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * Behind the brisktone gate a token is found however the audio arrives: as
 * the README feeds it (the whole token in one call, which the API hands over
 * in staging parts longer than the gate's pre-buffer), as one direct buffer
 * (parts up to the library's safe input size), in the blocks capture APIs
 * deliver, and at every channel count and rate.
 */
public class BrisktoneFeedingTest {
  private static final byte[] MESSAGE = ascii("GATED!");
  private static short[] token48;
  private static short[] token96;

  @BeforeClass
  public static void encode() {
    try (TokenEncoder encoder = TokenEncoder.dsss().waveform(DsssWaveform.BRISKTONE).build()) {
      token48 = encoder.encode(MESSAGE).samples();
    }
    try (TokenEncoder encoder =
        TokenEncoder.dsss().waveform(DsssWaveform.BRISKTONE).broadcastSampleRate(96000).build()) {
      token96 = encoder.encode(MESSAGE).samples();
    }
  }

  private interface Feeder {
    void feed(TokenDecoder decoder, short[] pcm);
  }

  private static void feedInBlocks(TokenDecoder decoder, short[] pcm, int frames) {
    int block = frames * decoder.channels();
    for (int i = 0; i < pcm.length; i += block) decoder.feed(pcm, i, Math.min(block, pcm.length - i));
  }

  private static ByteBuffer direct(short[] pcm) {
    ByteBuffer b = ByteBuffer.allocateDirect(2 * pcm.length).order(ByteOrder.nativeOrder());
    b.asShortBuffer().put(pcm);
    return b;
  }

  @Test
  public void readmeFeedingFindsTheToken() {
    try (TokenDecoder decoder = TokenDecoder.brisktone().build()) {
      short[] quiet = new short[24000];
      decoder.feed(quiet);
      decoder.feed(token48);
      decoder.feed(quiet);
      Token token = decoder.bestToken();
      assertNotNull("no token", token);
      assertArrayEquals(MESSAGE, token.bytes());
    }
  }

  @Test
  public void everyBlockSizeChannelCountAndRate() {
    Object[][] cases = {
      // channels, rate, how
      {1, 48000, "one direct buffer", (Feeder) (d, pcm) -> d.feed(direct(pcm))},
      {1, 48000, "blocks of 16000", (Feeder) (d, pcm) -> feedInBlocks(d, pcm, 16000)},
      {1, 48000, "blocks of 480", (Feeder) (d, pcm) -> feedInBlocks(d, pcm, 480)},
      {2, 48000, "one direct buffer", (Feeder) (d, pcm) -> d.feed(direct(pcm))},
      {4, 48000, "blocks of 4096", (Feeder) (d, pcm) -> feedInBlocks(d, pcm, 4096)},
      {8, 48000, "blocks of 4096", (Feeder) (d, pcm) -> feedInBlocks(d, pcm, 4096)},
      {8, 48000, "one short[]", (Feeder) (d, pcm) -> d.feed(pcm)},
      {2, 96000, "blocks of 4096", (Feeder) (d, pcm) -> feedInBlocks(d, pcm, 4096)},
    };
    for (Object[] c : cases) {
      int channels = (Integer) c[0];
      int rate = (Integer) c[1];
      short[] tokenAudio = rate == 96000 ? token96 : token48;
      // Five single tokens, each a new stream with its own noise.
      int found = 0;
      for (long seed = 1; seed <= 5; seed++) {
        short[] pcm = interleave(microphone(tokenAudio, rate / 2, rate / 2, seed), channels);
        try (TokenDecoder decoder =
            TokenDecoder.brisktone().channels(channels).receivedSampleRate(rate).build()) {
          ((Feeder) c[3]).feed(decoder, pcm);
          Token token = decoder.bestToken();
          if (token != null && java.util.Arrays.equals(MESSAGE, token.bytes())) found++;
        }
      }
      assertEquals(channels + " channels, " + rate + " Hz, " + c[2], 5, found);
    }
  }
}
