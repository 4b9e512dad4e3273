package com.velmar.android.qps.audiomodem.api;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * The audio of one encoded token: mono 16-bit PCM at {@link #sampleRate()},
 * ready for a player, and the start transition to play ahead of it (empty for
 * DTMF). Immutable and thread-safe.
 */
public final class EncodedToken {
  private final short[] samples;
  private final short[] startTransition;
  private final float sampleRate;

  EncodedToken(short[] samples, short[] startTransition, float sampleRate) {
    this.samples = samples;
    this.startTransition = startTransition;
    this.sampleRate = sampleRate;
  }

  /** The token's samples; a new copy on every call. */
  public short[] samples() {
    return samples.clone();
  }

  /** Number of samples of the token. */
  public int length() {
    return samples.length;
  }

  /**
   * The fade-in of the token's end, to be played just before the token so
   * that a repeated broadcast starts without a click; a new copy on every
   * call, empty for DTMF.
   */
  public short[] startTransition() {
    return startTransition.clone();
  }

  /** Sample rate in Hz of {@link #samples()} and {@link #startTransition()}. */
  public float sampleRate() {
    return sampleRate;
  }

  /** Seconds of the token. */
  public double durationSeconds() {
    return samples.length / (double) sampleRate;
  }

  /** The token's samples as 16-bit little-endian PCM bytes. */
  public byte[] pcmBytes() {
    return Pcm.toLittleEndian(samples);
  }

  /**
   * The token as the bytes of a WAV file (RIFF, PCM, mono, 16 bits), the
   * sample rate rounded to whole Hz; for tests and tools.
   */
  public byte[] toWav() {
    int rate = Math.round(sampleRate);
    int dataBytes = 2 * samples.length;
    ByteBuffer wav = ByteBuffer.allocate(44 + dataBytes).order(ByteOrder.LITTLE_ENDIAN);
    wav.put(new byte[] {'R', 'I', 'F', 'F'}).putInt(36 + dataBytes);
    wav.put(new byte[] {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    wav.putInt(16).putShort((short) 1).putShort((short) 1).putInt(rate).putInt(2 * rate);
    wav.putShort((short) 2).putShort((short) 16);
    wav.put(new byte[] {'d', 'a', 't', 'a'}).putInt(dataBytes);
    for (short s : samples) wav.putShort(s);
    return wav.array();
  }
}
