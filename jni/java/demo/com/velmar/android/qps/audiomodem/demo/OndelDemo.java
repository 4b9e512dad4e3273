package com.velmar.android.qps.audiomodem.demo;

import com.velmar.android.qps.audiomodem.api.DsssWaveform;
import com.velmar.android.qps.audiomodem.api.EncodedToken;
import com.velmar.android.qps.audiomodem.api.Token;
import com.velmar.android.qps.audiomodem.api.TokenDecoder;
import com.velmar.android.qps.audiomodem.api.TokenEncoder;
import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.List;
import java.util.Random;

/**
 * Encodes tokens, plays them into a simulated microphone (silence, noise, the
 * token, more noise) and decodes them, as an application would, through the
 * token API. Writes each token's audio as a WAV file into the directory given
 * as the first argument.
 */
public final class OndelDemo {
  private OndelDemo() {}

  /** Bytes per capture block, as an audio capture API would deliver them. */
  private static final int BLOCK_BYTES = 4096;

  public static void main(String[] args) throws IOException {
    File dir = new File(args.length > 0 ? args[0] : ".");
    byte[] message = "HELLO!".getBytes(StandardCharsets.US_ASCII);

    // DSSS: every default (the default waveform at 44.1 kHz, 8-byte tokens:
    // 6 message bytes and a CRC).
    try (TokenEncoder encoder = TokenEncoder.dsss().build();
        TokenDecoder decoder = TokenDecoder.dsss().build()) {
      EncodedToken token = encoder.encode(message);
      write(token, new File(dir, "dsss_token.wav"));
      feed(decoder, microphone(token, 1, 1));
      report("DSSS", decoder);
    }

    // The brisktone gate in front of the DSSS decoder, on the waveform it is
    // tuned to (16 samples per chip at 48 kHz), hearing stereo.
    try (TokenEncoder encoder = TokenEncoder.dsss().waveform(DsssWaveform.BRISKTONE).build();
        TokenDecoder decoder = TokenDecoder.brisktone().channels(2).build()) {
      EncodedToken token = encoder.encode(message);
      write(token, new File(dir, "brisktone_token.wav"));
      feed(decoder, microphone(null, 2, 2));
      System.out.println(
          "brisktone, 4 s of noise only: broadcaster " + decoder.detectBroadcaster()
              + ", tokens " + (decoder.tokens().isEmpty() ? "none" : "some"));
      feed(decoder, microphone(token, 2, 3));
      report("brisktone", decoder);
    }

    // DTMF: the default tone plan, 5-byte tokens: 3 message bytes and a CRC.
    try (TokenEncoder encoder = TokenEncoder.dtmf().build();
        TokenDecoder decoder = TokenDecoder.dtmf().build()) {
      EncodedToken token = encoder.encode("abc".getBytes(StandardCharsets.US_ASCII));
      write(token, new File(dir, "dtmf_token.wav"));
      feed(decoder, microphone(token, 1, 4));
      report("DTMF", decoder);
    }
  }

  private static void write(EncodedToken token, File file) throws IOException {
    Files.write(file.toPath(), token.toWav());
    System.out.printf(
        "encoded %d samples at %.0f Hz (%.3f s) -> %s%n",
        token.length(), token.sampleRate(), token.durationSeconds(), file.getPath());
  }

  /**
   * 16-bit native-order PCM on {@code channels} channels: half a second of
   * quiet noise, the token, a second of noise; without a token, 4 s of noise.
   */
  private static byte[] microphone(EncodedToken token, int channels, long seed) {
    Random random = new Random(seed);
    int rate = token != null ? Math.round(token.sampleRate()) : 48000;
    short[] samples = token != null ? token.samples() : new short[0];
    int before = token == null ? 4 * rate : rate / 2;
    int frames = before + samples.length + rate;
    ByteBuffer pcm = ByteBuffer.allocate(2 * frames * channels).order(ByteOrder.nativeOrder());
    for (int i = 0; i < frames; i++) {
      int t = i - before;
      for (int c = 0; c < channels; c++) {
        int v = (int) Math.round(random.nextGaussian() * 300.0);
        if (t >= 0 && t < samples.length) v += samples[t];
        pcm.putShort((short) Math.max(-32768, Math.min(32767, v)));
      }
    }
    return pcm.array();
  }

  /** Hands {@code pcm} over in capture-sized blocks. */
  private static void feed(TokenDecoder decoder, byte[] pcm) {
    for (int pos = 0; pos < pcm.length; pos += BLOCK_BYTES) {
      decoder.feed(pcm, pos, Math.min(BLOCK_BYTES, pcm.length - pos));
    }
  }

  private static void report(String what, TokenDecoder decoder) {
    List<Token> tokens = decoder.tokens();
    StringBuilder line = new StringBuilder(what + " decoder: ");
    if (tokens.isEmpty()) {
      line.append("no token");
    } else {
      for (Token token : tokens) {
        line.append('"').append(new String(token.bytes(), StandardCharsets.US_ASCII)).append("\" ");
      }
      line.append(tokens.get(0).crcChecked() ? "(CRC checked)" : "(no CRC)");
    }
    System.out.println(line);
  }
}
