package com.velmar.android.qps.audiomodem.api;

import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.ascii;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import java.io.ByteArrayInputStream;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import org.junit.Test;

/** The value objects: WAV bytes that a standard reader takes, and no way to change them. */
public class EncodedTokenTest {
  @Test
  public void wavBytesReadBackAsTheSamples() throws Exception {
    EncodedToken token;
    try (TokenEncoder encoder = TokenEncoder.dtmf().build()) {
      token = encoder.encode(ascii("wav"));
    }
    try (AudioInputStream in =
        AudioSystem.getAudioInputStream(new ByteArrayInputStream(token.toWav()))) {
      AudioFormat format = in.getFormat();
      assertEquals(AudioFormat.Encoding.PCM_SIGNED, format.getEncoding());
      assertEquals(44100.0f, format.getSampleRate(), 0.0f);
      assertEquals(1, format.getChannels());
      assertEquals(16, format.getSampleSizeInBits());
      assertFalse(format.isBigEndian());
      assertEquals(token.length(), in.getFrameLength());
      byte[] data = new byte[2 * token.length()];
      assertEquals(data.length, in.readNBytes(data, 0, data.length));
      assertArrayEquals(token.pcmBytes(), data);
    }
    assertEquals(token.length() / 44100.0, token.durationSeconds(), 1e-12);
  }

  @Test
  public void returnedArraysAreCopies() {
    EncodedToken audio;
    try (TokenEncoder encoder = TokenEncoder.dsss().build()) {
      audio = encoder.encode(ascii("copies"));
    }
    short[] samples = audio.samples();
    short first = samples[100];
    samples[100]++;
    audio.startTransition()[0]++;
    assertEquals(first, audio.samples()[100]);
    assertTrue(audio.startTransition().length > 0);

    byte[] bytes = ascii("abc");
    Token token = new Token(bytes, true, 0);
    bytes[0] = 'x';
    token.bytes()[1] = 'y';
    assertArrayEquals(ascii("abc"), token.bytes());
    assertEquals(new Token(ascii("abc"), true, 0), token);
    assertFalse(token.equals(new Token(ascii("abc"), true, 1)));
    assertTrue(token.sameBytes(new Token(ascii("abc"), false, 1)));
    assertEquals(
        "Token{616263, rank 0, at 0.000 s, score 0.00, SNR NaN dB, CRC checked}", token.toString());
  }
}
