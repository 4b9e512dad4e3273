package com.velmar.android.qps.audiomodem.demo;

import com.velmar.android.qps.audiomodem.NativeDecoder;
import com.velmar.android.qps.audiomodem.NativeEncoder;
import com.velmar.ondelnet.nano.Data;
import java.io.ByteArrayInputStream;
import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.Random;
import javax.sound.sampled.AudioFileFormat;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;

/**
 * Encodes tokens with the native encoder, plays them into a simulated
 * microphone (silence, noise, the token, more noise) and decodes them with the
 * native decoders, as the application would. Writes each token's audio as a
 * WAV file into the directory given as the first argument.
 */
public final class OndelDemo {
  private OndelDemo() {}

  private static final int BLOCK_BYTES = 4096;

  public static void main(String[] args) throws IOException {
    File dir = new File(args.length > 0 ? args[0] : ".");
    byte[] message = "HELLO!".getBytes(StandardCharsets.US_ASCII);

    // DSSS: the default waveform at 44.1 kHz, 8-byte tokens, 6 message bytes
    // and a CRC.
    NativeEncoder.nativeInitializeDsss(
        8, false, false, 7, 0, 15, 4, 4, 3, false, 44100, 44100.0f, 18500.0f, 0.005f);
    Data.EncodeResults dsss = encode(message, 2);
    write(dsss, new File(dir, "dsss_token.wav"));
    NativeDecoder.nativeInitializeDsss(
        0, 8, false, false, 7, 0, 15, 4, 4, 3, false, 2, 1, false, 44100.0f, 18500.0f,
        0.175f, 4.0f, 44100.0f, 4.0f);
    byte[] capture = microphone(dsss.data, 44100, 1);
    feed(0, capture, false);
    report("DSSS", 0, 6, 2);

    // The brisktone gate in front of the DSSS decoder, on the waveform it is
    // tuned to (16 samples per chip at 48 kHz).
    NativeEncoder.nativeInitializeDsss(
        8, false, false, 7, 0, 16, 4, 4, 4, false, 48000, 48000.0f, 18500.0f, 0.005f);
    Data.EncodeResults gated = encode(message, 2);
    write(gated, new File(dir, "brisktone_token.wav"));
    NativeDecoder.nativeInitializeDsss(
        1, 8, false, false, 7, 0, 16, 4, 4, 4, false, 2, 1, true, 48000.0f, 18500.0f,
        0.175f, 4.0f, 48000.0f, 4.0f);
    byte[] noiseOnly = microphone(new byte[0], 48000, 2);
    feed(1, noiseOnly, true);
    System.out.println(
        "brisktone, 4 s of noise only: broadcaster "
            + NativeDecoder.nativeDetectBroadcaster(1)
            + ", tokens "
            + (tokens(1, 6, 2).token == null ? "none" : "some"));
    feed(1, microphone(gated.data, 48000, 3), true);
    report("brisktone", 1, 6, 2);

    // DTMF: the default tone plan, 5-byte tokens, 3 message bytes and a CRC.
    NativeEncoder.nativeInitializeDtmf(
        5, false, 16, 2, new float[0], 44100.0f, 0.05f, 0.01f, 0.01f, 0.02f, 0.01f, 0.5f);
    Data.EncodeResults dtmf = encode("abc".getBytes(StandardCharsets.US_ASCII), 2);
    write(dtmf, new File(dir, "dtmf_token.wav"));
    NativeDecoder.nativeInitializeDtmf(
        2, 5, false, 16, 2, 2, 44100.0f, 0.05f, 0.0f, 44100.0f, 0.01f, 0.01f, 0.02f, 0.01f, 1,
        0.5f, 6.0f, new float[0]);
    feed(2, microphone(dtmf.data, 44100, 4), false);
    report("DTMF", 2, 3, 2);

    for (int i = 0; i < 3; i++) NativeDecoder.nativeRelease(i);
    NativeEncoder.nativeRelease();
  }

  private static Data.EncodeResults encode(byte[] message, int numCrcCheckBytes) {
    Data.EncodeResults results = new Data.EncodeResults();
    NativeEncoder.nativeEncode(message, results, numCrcCheckBytes);
    return results;
  }

  private static void write(Data.EncodeResults results, File file) throws IOException {
    AudioFormat format = new AudioFormat(results.sampleRateHz, 16, 1, true, false);
    AudioInputStream stream =
        new AudioInputStream(
            new ByteArrayInputStream(results.data), format, results.data.length / 2);
    AudioSystem.write(stream, AudioFileFormat.Type.WAVE, file);
    System.out.printf(
        "encoded %d bytes of audio at %.0f Hz (%.3f s) -> %s%n",
        results.data.length, results.sampleRateHz, results.data.length / 2 / results.sampleRateHz,
        file.getPath());
  }

  /**
   * Half a second of quiet noise, the token, a second of noise (4 s of noise
   * without a token): 16-bit LE PCM.
   */
  private static byte[] microphone(byte[] token, int rate, long seed) {
    Random random = new Random(seed);
    int before = token.length == 0 ? 4 * rate : rate / 2;
    int samples = before + token.length / 2 + rate;
    byte[] pcm = new byte[2 * samples];
    for (int i = 0; i < samples; i++) {
      int v = (int) Math.round(random.nextGaussian() * 300.0);
      int t = i - before;
      if (t >= 0 && 2 * t + 1 < token.length) {
        v += (short) ((token[2 * t] & 0xFF) | (token[2 * t + 1] << 8));
      }
      v = Math.max(-32768, Math.min(32767, v));
      pcm[2 * i] = (byte) v;
      pcm[2 * i + 1] = (byte) (v >> 8);
    }
    return pcm;
  }

  private static void feed(int index, byte[] pcm, boolean brisktone) {
    ByteBuffer buffer = ByteBuffer.allocateDirect(BLOCK_BYTES).order(ByteOrder.nativeOrder());
    for (int pos = 0; pos < pcm.length; pos += BLOCK_BYTES) {
      int n = Math.min(BLOCK_BYTES, pcm.length - pos);
      buffer.clear();
      buffer.put(pcm, pos, n);
      if (brisktone) {
        NativeDecoder.nativeProcessSamplesWithBrisktone(index, buffer, 0, n);
      } else {
        NativeDecoder.nativeProcessSamples(index, buffer, 0, n);
      }
    }
  }

  private static Data.DecodedTokens tokens(int index, int messageBytes, int crcBytes) {
    Data.DecodedTokens results = new Data.DecodedTokens();
    NativeDecoder.nativeGetTokens(index, results, messageBytes, crcBytes);
    return results;
  }

  private static void report(String what, int index, int messageBytes, int crcBytes) {
    Data.DecodedTokens results = tokens(index, messageBytes, crcBytes);
    StringBuilder line = new StringBuilder(what + " decoder (slot " + index + "): ");
    if (results.token == null) {
      line.append("no token");
    } else {
      for (Data.DecodedToken token : results.token) {
        line.append('"').append(new String(token.token, StandardCharsets.US_ASCII)).append("\" ");
      }
      line.append("(CRC checked)");
    }
    System.out.println(line);
  }
}
