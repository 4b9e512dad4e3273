package com.velmar.android.qps.audiomodem.api;

/**
 * The DSSS waveform: spreading code, synthesis rate, carrier and symbol
 * alphabet. Transmitter and receiver must use the same waveform; pass one
 * instance to both builders. Immutable and thread-safe.
 *
 * <p>{@link #DEFAULT} is the modem's default waveform (the 127-chip code of
 * 7 taps, code 0, 15 samples per chip at 44.1 kHz, carrier 18.5 kHz, 4 bits
 * per symbol). {@link #BRISKTONE} is the waveform that the brisktone gate of
 * {@link TokenDecoder#brisktone()} is tuned to: 16 samples per chip at 48 kHz.
 */
public final class DsssWaveform {
  /** The modem's default waveform. */
  public static final DsssWaveform DEFAULT = builder().build();

  /** The waveform the brisktone gate hears: 16 samples per chip at 48 kHz, baseband decimation 4. */
  public static final DsssWaveform BRISKTONE =
      builder().sampleRate(48000.0f).samplesPerChip(16).basebandDecimation(4).build();

  final float sampleRate;
  final int samplesPerChip;
  final float carrierFrequency;
  final int bitsPerSymbol;
  final int minCyclesPerFrame;
  final int basebandDecimation;
  final boolean quadratureCarrier;
  final int codeTaps;
  final int codeNumber;

  private DsssWaveform(Builder b) {
    sampleRate = b.sampleRate;
    samplesPerChip = b.samplesPerChip;
    carrierFrequency = b.carrierFrequency;
    bitsPerSymbol = b.bitsPerSymbol;
    minCyclesPerFrame = b.minCyclesPerFrame;
    basebandDecimation = b.basebandDecimation;
    quadratureCarrier = b.quadratureCarrier;
    codeTaps = b.codeTaps;
    codeNumber = b.codeNumber;
  }

  /** A builder starting from the default waveform. */
  public static Builder builder() {
    return new Builder();
  }

  /** A builder starting from this waveform. */
  public Builder toBuilder() {
    Builder b = new Builder();
    b.sampleRate = sampleRate;
    b.samplesPerChip = samplesPerChip;
    b.carrierFrequency = carrierFrequency;
    b.bitsPerSymbol = bitsPerSymbol;
    b.minCyclesPerFrame = minCyclesPerFrame;
    b.basebandDecimation = basebandDecimation;
    b.quadratureCarrier = quadratureCarrier;
    b.codeTaps = codeTaps;
    b.codeNumber = codeNumber;
    return b;
  }

  /** Rate in Hz at which the symbols are synthesised. */
  public float sampleRate() {
    return sampleRate;
  }

  /** Data bits carried by one symbol. */
  public int bitsPerSymbol() {
    return bitsPerSymbol;
  }

  /** Samples per symbol at {@link #sampleRate()}: samples per chip times chips of the code. */
  public int frameSize() {
    return samplesPerChip * ((1 << codeTaps) - 1);
  }

  /** Symbols that carry {@code tokenBytes} bytes, as the natives count them. */
  int symbolsInToken(int tokenBytes) {
    return (8 / bitsPerSymbol) * tokenBytes;
  }

  /**
   * Seconds of one token with its start symbol (and parity symbol), in the
   * single-precision arithmetic of the natives.
   */
  float tokenDuration(int tokenBytes, boolean parity) {
    long samples = (long) (symbolsInToken(tokenBytes) + (parity ? 2 : 1)) * frameSize();
    return (float) samples / sampleRate;
  }

  @Override
  public String toString() {
    return "DsssWaveform{sampleRate=" + sampleRate + ", samplesPerChip=" + samplesPerChip
        + ", carrierFrequency=" + carrierFrequency + ", bitsPerSymbol=" + bitsPerSymbol
        + ", minCyclesPerFrame=" + minCyclesPerFrame + ", basebandDecimation="
        + basebandDecimation + ", quadratureCarrier=" + quadratureCarrier + ", code=("
        + codeTaps + ", " + codeNumber + ")}";
  }

  /** Builds a {@link DsssWaveform}; every option starts at the modem's default. */
  public static final class Builder {
    private float sampleRate = 44100.0f;
    private int samplesPerChip = 15;
    private float carrierFrequency = 18500.0f;
    private int bitsPerSymbol = 4;
    private int minCyclesPerFrame = 4;
    private int basebandDecimation = 3;
    private boolean quadratureCarrier = false;
    private int codeTaps = 7;
    private int codeNumber = 0;

    private Builder() {}

    /** Synthesis rate in Hz (default 44100), 8000 to 384000. */
    public Builder sampleRate(float hz) {
      sampleRate = Checks.rate("sampleRate", hz);
      return this;
    }

    /** Samples per chip of the spreading code (default 15), 1 to 256. */
    public Builder samplesPerChip(int samples) {
      samplesPerChip = Checks.intRange("samplesPerChip", samples, 1, 256);
      return this;
    }

    /**
     * Desired carrier in Hz (default 18500); the carrier used is rounded down
     * to a whole number of cycles per symbol. At most half the sample rate.
     */
    public Builder carrierFrequency(float hz) {
      carrierFrequency = Checks.floatRange("carrierFrequency", hz, 0.0f, Checks.MAX_RATE, " Hz");
      return this;
    }

    /** Data bits per symbol (default 4): 1, 2, 4 or 8. */
    public Builder bitsPerSymbol(int bits) {
      if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
        throw new IllegalArgumentException("bitsPerSymbol must be 1, 2, 4 or 8, got " + bits);
      }
      bitsPerSymbol = bits;
      return this;
    }

    /** Cycles per frame of the tone of data symbol 0 (default 4), 0 to 1024. */
    public Builder minCyclesPerFrame(int cycles) {
      minCyclesPerFrame = Checks.intRange("minCyclesPerFrame", cycles, 0, 1024);
      return this;
    }

    /**
     * Decimation from the synthesis rate to the receiver's baseband (default
     * 3); must divide {@link #samplesPerChip(int)}.
     */
    public Builder basebandDecimation(int factor) {
      basebandDecimation = Checks.intRange("basebandDecimation", factor, 1, 256);
      return this;
    }

    /** The symbol tone modulates a cosine carrier instead of the sine carrier (default false). */
    public Builder quadratureCarrier(boolean quadrature) {
      quadratureCarrier = quadrature;
      return this;
    }

    /**
     * The spreading code (default 7 taps, code 0): {@code taps} 5 to 11 gives
     * 2^taps - 1 chips; {@code number} 0 to 2 (5 or 6 taps) or 0 to 3.
     */
    public Builder code(int taps, int number) {
      Checks.intRange("code taps", taps, 5, 11);
      Checks.intRange("code number", number, 0, taps <= 6 ? 2 : 3);
      codeTaps = taps;
      codeNumber = number;
      return this;
    }

    /**
     * The waveform.
     *
     * @throws IllegalArgumentException when the options do not fit together
     */
    public DsssWaveform build() {
      Checks.state(
          carrierFrequency <= sampleRate / 2,
          "carrierFrequency " + carrierFrequency + " Hz is above half the sample rate "
              + sampleRate + " Hz");
      Checks.state(
          samplesPerChip % basebandDecimation == 0,
          "basebandDecimation " + basebandDecimation + " must divide samplesPerChip "
              + samplesPerChip);
      DsssWaveform waveform = new DsssWaveform(this);
      int cycles = (int) Math.floor((float) waveform.frameSize() * carrierFrequency / sampleRate);
      Checks.state(
          cycles >= 1,
          "carrierFrequency " + carrierFrequency + " Hz gives no whole carrier cycle per symbol");
      return waveform;
    }
  }
}
