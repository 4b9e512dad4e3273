package com.velmar.android.qps.audiomodem.api;

import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.ascii;
import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.microphone;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import com.velmar.android.qps.audiomodem.NativeDecoder;
import com.velmar.android.qps.audiomodem.NativeEncoder;
import com.velmar.ondelnet.nano.Data;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.List;
import org.junit.After;
import org.junit.Test;

/**
 * Each builder left at its defaults drives the natives exactly as a caller
 * passing the parameter records' defaults does: the same audio out of the
 * encoders, the same tokens and input limits out of the decoders. The native
 * side uses the default decoder slot (-1), which the API never takes.
 */
public class BuilderDefaultsTest {
  /** Token durations of the default waveforms and plan, as the natives compute them. */
  private static final float DSSS_TOKEN_SECONDS = (17 * 1905) / 44100.0f;
  private static final float BRISKTONE_TOKEN_SECONDS = (17 * 2032) / 48000.0f;
  private static final float DTMF_TOKEN_SECONDS = (9 * 2208) / 44100.0f;

  @After
  public void release() {
    NativeDecoder.nativeRelease(-1);
    NativeEncoder.nativeRelease();
  }

  private static Data.EncodeResults nativeEncode(byte[] message, int crcBytes) {
    Data.EncodeResults results = new Data.EncodeResults();
    NativeEncoder.nativeEncode(message, results, crcBytes);
    return results;
  }

  private static void assertSameAudio(Data.EncodeResults expected, EncodedToken actual) {
    assertArrayEquals(expected.data, actual.pcmBytes());
    assertArrayEquals(expected.startTransition, Pcm.toLittleEndian(actual.startTransition()));
    assertEquals(expected.sampleRateHz, actual.sampleRate(), 0.0f);
  }

  private static void feedNative(short[] pcm, boolean brisktone) {
    ByteBuffer buffer = ByteBuffer.allocateDirect(2 * pcm.length).order(ByteOrder.nativeOrder());
    buffer.asShortBuffer().put(pcm);
    for (int pos = 0; pos < 2 * pcm.length; pos += 8192) {
      int n = Math.min(8192, 2 * pcm.length - pos);
      if (brisktone) {
        NativeDecoder.nativeProcessSamplesWithBrisktone(-1, buffer, pos, n);
      } else {
        NativeDecoder.nativeProcessSamples(-1, buffer, pos, n);
      }
    }
  }

  /** Feeds {@code pcm} to the API decoders and to slot -1; both report the same tokens. */
  private static void assertSameDecode(
      TokenDecoder best, TokenDecoder all, short[] pcm, boolean brisktone, byte[] message) {
    best.feed(pcm);
    all.feed(pcm);
    feedNative(pcm, brisktone);
    Data.DecodedTokens expected = new Data.DecodedTokens();
    NativeDecoder.nativeGetTokens(-1, expected, best.messageBytes(), 2);
    assertNotNull("the natives find the token", expected.token);
    assertArrayEquals(message, expected.token[0].token);

    List<Token> everything = all.tokens();
    assertEquals(expected.token.length, everything.size());
    for (int i = 0; i < everything.size(); i++) {
      assertArrayEquals(expected.token[i].token, everything.get(i).bytes());
      assertEquals(i, everything.get(i).rank());
      assertTrue(everything.get(i).crcChecked());
    }
    assertEquals(1, best.tokens().size());
    assertEquals(everything.get(0), best.bestToken());
    assertEquals(NativeDecoder.nativeDetectBroadcaster(-1), best.detectBroadcaster());
    assertEquals(NativeDecoder.nativeGetMaxSafeInputSize(-1), best.maxSafeInputBytes());
  }

  @Test
  public void dsssDefaults() {
    byte[] message = ascii("HELLO!");
    EncodedToken token;
    try (TokenEncoder encoder = TokenEncoder.dsss().build()) {
      assertEquals(6, encoder.messageBytes());
      assertEquals(44100.0f, encoder.sampleRate(), 0.0f);
      token = encoder.encode(message);
    }
    NativeEncoder.nativeInitializeDsss(
        8, false, false, 7, 0, 15, 4, 4, 3, false, 44100, 44100.0f, 18500.0f, 0.005f);
    assertSameAudio(nativeEncode(message, 2), token);

    assertTrue(
        NativeDecoder.nativeInitializeDsss(
            -1, 8, false, false, 7, 0, 15, 4, 4, 3, false, 2, 1, false, 44100.0f, 18500.0f,
            0.175f, 4.0f, 44100.0f, 3.0f / DSSS_TOKEN_SECONDS));
    try (TokenDecoder best = TokenDecoder.dsss().build();
        TokenDecoder all = TokenDecoder.dsss().candidates(6).build()) {
      // 3 s of history less one token at 44.1 kHz, in bytes.
      assertEquals(2 * (132300 - 32385), best.maxSafeInputBytes());
      assertSameDecode(best, all, microphone(token.samples(), 22050, 22050, 1), false, message);
    }
  }

  @Test
  public void brisktoneDefaults() {
    byte[] message = ascii("gated!");
    EncodedToken token;
    try (TokenEncoder encoder = TokenEncoder.dsss().waveform(DsssWaveform.BRISKTONE).build()) {
      token = encoder.encode(message);
    }
    NativeEncoder.nativeInitializeDsss(
        8, false, false, 7, 0, 16, 4, 4, 4, false, 48000, 48000.0f, 18500.0f, 0.005f);
    assertSameAudio(nativeEncode(message, 2), token);

    assertTrue(
        NativeDecoder.nativeInitializeDsss(
            -1, 8, false, false, 7, 0, 16, 4, 4, 4, false, 2, 1, true, 48000.0f, 18500.0f,
            0.175f, 4.0f, 48000.0f, 3.0f / BRISKTONE_TOKEN_SECONDS));
    try (TokenDecoder best = TokenDecoder.brisktone().build();
        TokenDecoder all = TokenDecoder.brisktone().candidates(6).build()) {
      assertEquals(48000.0f, best.receivedSampleRate(), 0.0f);
      short[] quiet = microphone(new short[0], 0, 48000, 2);
      best.feed(quiet);
      all.feed(quiet);
      feedNative(quiet, true);
      assertFalse(best.detectBroadcaster());
      assertTrue(best.tokens().isEmpty());
      assertSameDecode(best, all, microphone(token.samples(), 24000, 48000, 3), true, message);
    }
  }

  @Test
  public void dtmfDefaults() {
    byte[] message = ascii("abc");
    EncodedToken token;
    try (TokenEncoder encoder = TokenEncoder.dtmf().build()) {
      assertEquals(3, encoder.messageBytes());
      token = encoder.encode(message);
    }
    assertEquals(0, token.startTransition().length);
    NativeEncoder.nativeInitializeDtmf(
        5, false, 16, 2, new float[0], 44100.0f, 0.05f, 0.01f, 0.01f, 0.02f, 0.01f, 0.5f);
    assertSameAudio(nativeEncode(message, 2), token);

    assertTrue(
        NativeDecoder.nativeInitializeDtmf(
            -1, 5, false, 16, 2, 2, 44100.0f, 0.05f, 0.0f, 44100.0f, 0.01f, 0.01f, 0.02f, 0.01f,
            1, 0.5f, 3.0f / DTMF_TOKEN_SECONDS, new float[0]));
    try (TokenDecoder best = TokenDecoder.dtmf().build();
        TokenDecoder all = TokenDecoder.dtmf().candidates(6).build()) {
      // A DTMF token repeats back to back on the air.
      short[] twice = new short[2 * token.length()];
      System.arraycopy(token.samples(), 0, twice, 0, token.length());
      System.arraycopy(token.samples(), 0, twice, token.length(), token.length());
      assertSameDecode(best, all, microphone(twice, 22050, 22050, 4), false, message);
    }
  }
}
