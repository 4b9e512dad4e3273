package com.velmar.android.qps.audiomodem.api;

import java.math.BigInteger;
import java.util.Arrays;

/**
 * The DTMF tone plan: sample rate, symbol timing, the tones and the envelope
 * of every symbol. Transmitter and receiver must use the same plan; pass one
 * instance to both builders. Immutable and thread-safe.
 *
 * <p>{@link #DEFAULT} is the modem's default plan: 44.1 kHz, 50 ms symbols
 * built from pairs of the 10 tones of a two-octave pentatonic scale from
 * 740 Hz, baseband decimation 16, and an envelope of 10 ms attack, 10 ms decay,
 * 20 ms sustain at half amplitude and 10 ms release.
 */
public final class DtmfTonePlan {
  /** The modem's default plan. */
  public static final DtmfTonePlan DEFAULT = builder().build();

  /** Tones of the default plan, in the modem's default list. */
  private static final int DEFAULT_TONE_COUNT = 10;

  final float sampleRate;
  final int basebandDecimation;
  final float windowDuration;
  /** Empty for the modem's default tones. */
  final float[] tones;
  final int tonesPerSymbol;
  final float attack;
  final float decay;
  final float sustain;
  final float release;
  final float sustainAmplitude;

  private DtmfTonePlan(Builder b) {
    sampleRate = b.sampleRate;
    basebandDecimation = b.basebandDecimation;
    windowDuration = b.windowDuration;
    tones = b.tones.clone();
    tonesPerSymbol = b.tonesPerSymbol;
    attack = b.attack;
    decay = b.decay;
    sustain = b.sustain;
    release = b.release;
    sustainAmplitude = b.sustainAmplitude;
  }

  /** A builder starting from the default plan. */
  public static Builder builder() {
    return new Builder();
  }

  /** A builder starting from this plan. */
  public Builder toBuilder() {
    Builder b = new Builder();
    b.sampleRate = sampleRate;
    b.basebandDecimation = basebandDecimation;
    b.windowDuration = windowDuration;
    b.tones = tones.clone();
    b.tonesPerSymbol = tonesPerSymbol;
    b.attack = attack;
    b.decay = decay;
    b.sustain = sustain;
    b.release = release;
    b.sustainAmplitude = sustainAmplitude;
    return b;
  }

  /** Rate in Hz of the encoded audio. */
  public float sampleRate() {
    return sampleRate;
  }

  /** The tone frequencies in Hz, or an empty array for the modem's default tones. */
  public float[] tones() {
    return tones.clone();
  }

  /** Samples per symbol, as the natives round the symbol duration. */
  public int frameSize() {
    return frameSize(sampleRate, basebandDecimation, windowDuration);
  }

  private static int frameSize(float rate, int decimation, float duration) {
    float blocks = duration * rate / decimation;
    return decimation * Math.round(blocks);
  }

  /** Symbols in the alphabet: every choice of {@code tonesPerSymbol} tones. */
  int alphabetSize() {
    int n = tones.length == 0 ? DEFAULT_TONE_COUNT : tones.length;
    return binomial(n, tonesPerSymbol);
  }

  /** Message symbols of a token of {@code tokenBytes} bytes. */
  int symbolsInToken(int tokenBytes) {
    // Digits of the largest token in the base of the alphabet without its spacer.
    BigInteger value = BigInteger.ONE.shiftLeft(8 * tokenBytes).subtract(BigInteger.ONE);
    BigInteger base = BigInteger.valueOf(alphabetSize() - 1);
    int digits = 0;
    do {
      value = value.divide(base);
      digits++;
    } while (value.signum() > 0);
    return digits;
  }

  /** Seconds of one token (spacer, message and parity symbols), as the natives compute it. */
  float tokenDuration(int tokenBytes, boolean parity) {
    long samples = (long) (symbolsInToken(tokenBytes) + 1 + (parity ? 1 : 0)) * frameSize();
    return (float) samples / sampleRate;
  }

  private static int binomial(int n, int k) {
    long c = 1;
    for (int i = 1; i <= k; i++) {
      c = c * (n - k + i) / i;
      if (c > Integer.MAX_VALUE) return Integer.MAX_VALUE;
    }
    return (int) c;
  }

  @Override
  public String toString() {
    return "DtmfTonePlan{sampleRate=" + sampleRate + ", basebandDecimation=" + basebandDecimation
        + ", windowDuration=" + windowDuration + ", tones="
        + (tones.length == 0 ? "default" : Arrays.toString(tones)) + ", tonesPerSymbol="
        + tonesPerSymbol + ", envelope=(" + attack + ", " + decay + ", " + sustain + ", "
        + release + ", " + sustainAmplitude + ")}";
  }

  /** Builds a {@link DtmfTonePlan}; every option starts at the default plan. */
  public static final class Builder {
    private float sampleRate = 44100.0f;
    private int basebandDecimation = 16;
    private float windowDuration = 0.05f;
    private float[] tones = new float[0];
    private int tonesPerSymbol = 2;
    private float attack = 0.01f;
    private float decay = 0.01f;
    private float sustain = 0.02f;
    private float release = 0.01f;
    private float sustainAmplitude = 0.5f;

    private Builder() {}

    /** Rate of the encoded audio in Hz (default 44100), 8000 to 384000. */
    public Builder sampleRate(float hz) {
      sampleRate = Checks.rate("sampleRate", hz);
      return this;
    }

    /** Decimation of the receiver's tone filters (default 16); the symbol length is a multiple of it. */
    public Builder basebandDecimation(int factor) {
      basebandDecimation = Checks.intRange("basebandDecimation", factor, 1, 1024);
      return this;
    }

    /** Nominal symbol duration in seconds (default 0.05), above 0 and at most 1. */
    public Builder windowDuration(float seconds) {
      if (!(seconds > 0.0f && seconds <= 1.0f)) {
        throw new IllegalArgumentException(
            "windowDuration must be above 0 and at most 1 s, got " + seconds);
      }
      windowDuration = seconds;
      return this;
    }

    /**
     * The tones in Hz that symbols are built from, each {@code tonesPerSymbol}
     * of them sounding together (default: the 10 default tones, 2 per
     * symbol). An empty array selects the default tones.
     */
    public Builder tones(float[] hz, int perSymbol) {
      if (hz == null) throw new NullPointerException("tones");
      Checks.intRange("number of tones", hz.length, 0, 64);
      for (float f : hz) Checks.nonNegative("tone frequency", f);
      tones = hz.clone();
      tonesPerSymbol = Checks.intRange("tonesPerSymbol", perSymbol, 1, 64);
      return this;
    }

    /**
     * The envelope of every symbol: attack, decay, sustain and release times
     * in seconds, summing to at most the window duration, and the sustain
     * amplitude in [0, 1] (default 0.01, 0.01, 0.02, 0.01, 0.5).
     */
    public Builder envelope(
        float attackSeconds, float decaySeconds, float sustainSeconds, float releaseSeconds,
        float sustainLevel) {
      attack = Checks.nonNegative("attack", attackSeconds);
      decay = Checks.nonNegative("decay", decaySeconds);
      sustain = Checks.nonNegative("sustain", sustainSeconds);
      release = Checks.nonNegative("release", releaseSeconds);
      sustainAmplitude = Checks.floatRange("sustainAmplitude", sustainLevel, 0.0f, 1.0f, "");
      return this;
    }

    /**
     * The plan.
     *
     * @throws IllegalArgumentException when the options do not fit together
     */
    public DtmfTonePlan build() {
      int frame = frameSize(sampleRate, basebandDecimation, windowDuration);
      Checks.state(
          frame > 0,
          "windowDuration " + windowDuration + " s is shorter than half a block of "
              + basebandDecimation + " samples");
      float nyquist = sampleRate * 0.5f;
      for (float f : tones) {
        Checks.state(
            f < nyquist, "tone " + f + " Hz is not below half the sample rate " + sampleRate);
      }
      if (tones.length == 0) {
        Checks.state(tonesPerSymbol == 2, "the default tones come 2 per symbol");
      } else {
        Checks.state(
            tonesPerSymbol <= tones.length,
            "tonesPerSymbol " + tonesPerSymbol + " exceeds the " + tones.length + " tones");
        long n = tones.length;
        long symbols = binomial(tones.length, tonesPerSymbol);
        Checks.state(
            symbols >= 3,
            tones.length + " tones, " + tonesPerSymbol + " per symbol, give only " + symbols
                + " symbols; at least 3 are needed");
        Checks.state(
            n * (n - 1) / 2 >= symbols,
            tones.length + " tones, " + tonesPerSymbol + " per symbol, give " + symbols
                + " symbols, more than the " + (n * (n - 1) / 2) + " tone pairs the modem allows");
      }
      float total = attack + decay + sustain + release;
      Checks.state(
          !(total > windowDuration * Float.intBitsToFloat(0x3F800004)),
          "envelope of " + total + " s exceeds windowDuration " + windowDuration + " s");
      return new DtmfTonePlan(this);
    }
  }
}
