package com.velmar.android.qps.audiomodem.api;

import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.ascii;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.nio.ByteBuffer;
import org.junit.Test;

/**
 * Settings the natives would end the process on, or refuse, are refused by
 * the builders with a message naming the problem; nothing reaches the natives
 * and no slot is taken. Closed objects refuse every call but close.
 */
public class ArgumentChecksTest {
  private interface Action {
    void run();
  }

  private static void assertRefused(String expectedText, Action action) {
    try {
      action.run();
      fail("accepted; expected a refusal mentioning \"" + expectedText + "\"");
    } catch (IllegalArgumentException e) {
      assertTrue(
          "\"" + e.getMessage() + "\" should mention \"" + expectedText + "\"",
          e.getMessage().contains(expectedText));
    }
  }

  @Test
  public void badSettingsAreRefusedBeforeTheNatives() {
    Object[][] cases = {
      {"sampleRate", (Action) () -> DsssWaveform.builder().sampleRate(0.0f)},
      {"sampleRate", (Action) () -> DsssWaveform.builder().sampleRate(Float.NaN)},
      {"above half the sample rate",
          (Action) () -> DsssWaveform.builder().carrierFrequency(30000.0f).build()},
      {"bitsPerSymbol", (Action) () -> DsssWaveform.builder().bitsPerSymbol(3)},
      {"must divide", (Action) () -> DsssWaveform.builder().basebandDecimation(4).build()},
      {"code taps", (Action) () -> DsssWaveform.builder().code(4, 0)},
      {"code number", (Action) () -> DsssWaveform.builder().code(6, 3)},
      {"no whole carrier cycle",
          (Action) () -> DsssWaveform.builder().carrierFrequency(10.0f).build()},
      {"tokenBytes", (Action) () -> TokenEncoder.dsss().tokenBytes(0)},
      {"crcBytes", (Action) () -> TokenEncoder.dsss().crcBytes(1)},
      {"no message byte", (Action) () -> TokenEncoder.dsss().tokenBytes(2).build()},
      {"broadcastSampleRate", (Action) () -> TokenEncoder.dsss().broadcastSampleRate(-44100)},
      {"receivedSampleRate", (Action) () -> TokenDecoder.dsss().receivedSampleRate(1e9f)},
      {"at least 36994",
          (Action) () -> TokenDecoder.brisktone().receivedSampleRate(32000.0f).build()},
      {"channels", (Action) () -> TokenDecoder.dsss().channels(0)},
      {"candidates", (Action) () -> TokenDecoder.dtmf().candidates(7)},
      {"historySeconds", (Action) () -> TokenDecoder.dsss().historySeconds(0.0f)},
      {"fewer than two tokens",
          (Action) () -> TokenDecoder.dsss().tokenBytes(64).build()},
      {"fewer than two tokens",
          (Action) () -> TokenDecoder.dtmf().historySeconds(0.5f).build()},
      {"windowDuration", (Action) () -> DtmfTonePlan.builder().windowDuration(-1.0f)},
      {"shorter than half a block",
          (Action) () -> DtmfTonePlan.builder().windowDuration(1e-5f).build()},
      {"not below half the sample rate",
          (Action) () -> DtmfTonePlan.builder()
              .tones(new float[] {1000, 2000, 22050}, 2).build()},
      {"at least 3",
          (Action) () -> DtmfTonePlan.builder().tones(new float[] {1000, 2000}, 2).build()},
      {"tone pairs",
          (Action) () -> DtmfTonePlan.builder()
              .tones(new float[] {500, 700, 900, 1100, 1300, 1500}, 3).build()},
      {"exceeds the",
          (Action) () -> DtmfTonePlan.builder().tones(new float[] {500, 700, 900}, 4).build()},
      {"2 per symbol",
          (Action) () -> DtmfTonePlan.builder().tones(new float[0], 3).build()},
      {"sustainAmplitude",
          (Action) () -> DtmfTonePlan.builder().envelope(0.01f, 0.01f, 0.02f, 0.01f, 1.5f)},
      {"attack",
          (Action) () -> DtmfTonePlan.builder().envelope(-0.01f, 0.01f, 0.02f, 0.01f, 0.5f)},
      {"exceeds windowDuration",
          (Action) () -> DtmfTonePlan.builder().envelope(0.02f, 0.01f, 0.02f, 0.01f, 0.5f)
              .build()},
    };
    for (Object[] c : cases) assertRefused((String) c[0], (Action) c[1]);
    assertEquals(0, NativeAccess.decoderSlotsInUse());
  }

  @Test
  public void edgeSettingsAreAccepted() {
    // The envelope may fill the window exactly; the carrier may sit at half the rate.
    DtmfTonePlan full = DtmfTonePlan.builder().envelope(0.01f, 0.01f, 0.02f, 0.01f, 1.0f).build();
    DsssWaveform nyquist = DsssWaveform.builder().carrierFrequency(22050.0f).build();
    DtmfTonePlan six = DtmfTonePlan.builder()
        .tones(new float[] {500, 700, 900, 1100, 1300, 1500}, 2).build();
    try (TokenEncoder a = TokenEncoder.dtmf().tonePlan(full).build();
        TokenEncoder b = TokenEncoder.dsss().waveform(nyquist).crcBytes(0).build();
        TokenEncoder c = TokenEncoder.dtmf().tonePlan(six).tokenBytes(3).build();
        TokenDecoder d = TokenDecoder.dtmf().tonePlan(six).tokenBytes(3).build()) {
      assertTrue(a.encode(ascii("abc")).length() > 0);
      assertTrue(b.encode(new byte[8]).length() > 0);
      assertTrue(c.encode(new byte[] {0}).length() > 0);
      assertEquals(1, d.messageBytes());
    }
  }

  @Test
  public void everyAcceptedReceivedRateBuildsAndTakesAudio() {
    float[] rates = {8000.0f, 11025.0f, 12345.678f, 36994.0f, 96000.0f, 384000.0f};
    for (float rate : rates) {
      for (int channels : new int[] {1, 3}) {
        try (TokenDecoder dsss =
                TokenDecoder.dsss().receivedSampleRate(rate).channels(channels).build();
            TokenDecoder dtmf =
                TokenDecoder.dtmf().receivedSampleRate(rate).channels(channels).build()) {
          short[] noise = ApiTestAudio.microphone(new short[0], 0, 3 * 4096, 1);
          dsss.feed(noise);
          dtmf.feed(noise);
          assertTrue(dsss.tokens().isEmpty());
          assertTrue(dtmf.tokens().isEmpty());
        }
        if (rate >= 36994.0f) {
          try (TokenDecoder gated =
              TokenDecoder.brisktone().receivedSampleRate(rate).channels(channels).build()) {
            gated.feed(new short[3 * 4096]);
            assertTrue(gated.tokens().isEmpty());
          }
        }
      }
    }
  }

  @Test
  public void wrongMessageLengthIsRefused() {
    try (TokenEncoder encoder = TokenEncoder.dsss().build()) {
      assertRefused("must have 6 bytes", () -> encoder.encode(new byte[8]));
      assertRefused("must have 6 bytes", () -> encoder.encode(new byte[0]));
    }
    try (TokenEncoder encoder = TokenEncoder.dsss().crcBytes(0).build()) {
      assertRefused("must have 8 bytes", () -> encoder.encode(new byte[6]));
    }
  }

  private static void assertClosed(Action action) {
    try {
      action.run();
      fail("a closed object accepted a call");
    } catch (IllegalStateException e) {
      assertTrue(e.getMessage().contains("closed"));
    }
  }

  @Test
  public void closedObjectsRefuseCallsAndCloseTwice() {
    TokenEncoder encoder = TokenEncoder.dtmf().build();
    TokenDecoder decoder = TokenDecoder.dtmf().build();
    encoder.close();
    decoder.close();
    encoder.close();
    decoder.close();
    assertTrue(encoder.isClosed());
    assertTrue(decoder.isClosed());
    assertClosed(() -> encoder.encode(ascii("abc")));
    assertClosed(() -> decoder.feed(new short[16]));
    assertClosed(() -> decoder.feed(new byte[16]));
    assertClosed(() -> decoder.feed(ByteBuffer.allocate(16)));
    assertClosed(decoder::tokens);
    assertClosed(decoder::detectBroadcaster);
    assertClosed(decoder::wipe);
    assertEquals(0, NativeAccess.decoderSlotsInUse());
  }

  @Test
  public void badRangesAreRefused() {
    try (TokenDecoder decoder = TokenDecoder.dtmf().build()) {
      int[][] ranges = {{-1, 2}, {0, 17}, {10, 7}, {2, -1}};
      for (int[] r : ranges) {
        try {
          decoder.feed(new short[16], r[0], r[1]);
          fail("range " + r[0] + ", " + r[1] + " accepted");
        } catch (IndexOutOfBoundsException expected) {
          // refused
        }
        try {
          decoder.feed(new byte[16], r[0], r[1]);
          fail("range " + r[0] + ", " + r[1] + " accepted");
        } catch (IndexOutOfBoundsException expected) {
          // refused
        }
      }
    }
  }
}
