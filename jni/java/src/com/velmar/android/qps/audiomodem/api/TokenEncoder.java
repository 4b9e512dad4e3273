package com.velmar.android.qps.audiomodem.api;

import com.velmar.android.qps.audiomodem.NativeEncoder;
import com.velmar.ondelnet.nano.Data;

/**
 * Turns message bytes into the audio of one token, DSSS or DTMF. Create one
 * with {@link #dsss()} or {@link #dtmf()}, encode any number of messages,
 * then {@link #close()} it.
 *
 * <p>The library holds one encoder engine per process. Any number of
 * {@code TokenEncoder} objects may be open at once: the engine is rebuilt for
 * an encoder whose engine another encoder has replaced, so alternating between
 * two encoders costs a rebuild per switch.
 *
 * <p>Thread safety: all methods may be called from any thread. Every call into
 * the library holds one lock shared by all encoders and decoders of this
 * package, so calls are carried out one at a time, each completely; an encoder
 * closed by one thread while another encodes either finishes that encode first
 * or makes it throw {@link IllegalStateException}.
 */
public final class TokenEncoder extends NativeResource {
  /** Rebuilds this encoder's engine in the native encoder slot. */
  private interface Initializer {
    boolean initialize();
  }

  private final Initializer initializer;
  private final float sampleRate;

  private TokenEncoder(Initializer initializer, int tokenBytes, int crcBytes, float sampleRate) {
    super("encoder", tokenBytes, crcBytes);
    this.initializer = initializer;
    this.sampleRate = sampleRate;
  }

  /** A builder for a DSSS encoder, every option at the modem's default. */
  public static DsssBuilder dsss() {
    return new DsssBuilder();
  }

  /** A builder for a DTMF encoder, every option at the modem's default. */
  public static DtmfBuilder dtmf() {
    return new DtmfBuilder();
  }

  private static TokenEncoder open(
      Initializer initializer, int tokenBytes, int crcBytes, float sampleRate) {
    TokenEncoder encoder = new TokenEncoder(initializer, tokenBytes, crcBytes, sampleRate);
    synchronized (NativeAccess.LOCK) {
      encoder.occupySlot();
    }
    return encoder;
  }

  /** Puts this encoder's engine into the native slot; holds the lock. */
  private void occupySlot() {
    if (!initializer.initialize()) {
      throw new IllegalArgumentException("the library refused the encoder's settings");
    }
    NativeAccess.setEncoderInSlot(this);
  }

  /**
   * Encodes one message of {@link #messageBytes()} bytes; its CRC, if any, is
   * added here.
   *
   * @throws IllegalArgumentException when the message has another length
   * @throws IllegalStateException when the encoder is closed
   */
  public EncodedToken encode(byte[] message) {
    if (message == null) throw new NullPointerException("message");
    if (message.length != messageBytes()) {
      throw new IllegalArgumentException(
          "message must have " + messageBytes() + " bytes (" + tokenBytes + "-byte token"
              + (crcBytes > 0 ? " with a " + crcBytes + "-byte CRC" : "") + "), got "
              + message.length);
    }
    Data.EncodeResults results = new Data.EncodeResults();
    synchronized (NativeAccess.LOCK) {
      checkOpen();
      if (!NativeAccess.ownsEncoderSlot(this)) occupySlot();
      NativeEncoder.nativeEncode(message.clone(), results, crcBytes);
    }
    if (results.data == null || results.data.length == 0) {
      throw new IllegalStateException("the library produced no audio for the message");
    }
    return new EncodedToken(
        Pcm.fromLittleEndian(results.data), Pcm.fromLittleEndian(results.startTransition),
        results.sampleRateHz != null ? results.sampleRateHz : sampleRate);
  }

  /** Sample rate in Hz of the encoded audio. */
  public float sampleRate() {
    return sampleRate;
  }

  /** Empties the native encoder slot if this encoder's engine is in it. */
  @Override
  void release() {
    NativeAccess.releaseEncoderSlot(this);
  }

  /**
   * Builds a DSSS {@link TokenEncoder}. Defaults: {@link DsssWaveform#DEFAULT},
   * tokens of 16 symbols (8 bytes with 4 bits per symbol) of which 2 are the
   * CRC, no parity symbol, both sidebands, audio at the waveform's sample rate.
   */
  public static final class DsssBuilder {
    private DsssWaveform waveform = DsssWaveform.DEFAULT;
    private int tokenBytes = -1;
    private int crcBytes = 2;
    private boolean parity = false;
    private boolean upperSidebandOnly = false;
    private int broadcastSampleRate = -1;

    private DsssBuilder() {}

    /** The waveform (default {@link DsssWaveform#DEFAULT}); the decoder must use the same. */
    public DsssBuilder waveform(DsssWaveform value) {
      if (value == null) throw new NullPointerException("waveform");
      waveform = value;
      return this;
    }

    /**
     * Bytes per token on the air, CRC included, 1 to 64 (default: 16 symbols'
     * worth, 8 bytes with 4 bits per symbol).
     */
    public DsssBuilder tokenBytes(int bytes) {
      tokenBytes = Checks.intRange("tokenBytes", bytes, 1, 64);
      return this;
    }

    /** CRC bytes per token: 2 (the default) or 0 for none. */
    public DsssBuilder crcBytes(int bytes) {
      crcBytes = checkCrc(bytes);
      return this;
    }

    /** A parity symbol follows each token (default false). */
    public DsssBuilder paritySymbol(boolean value) {
      parity = value;
      return this;
    }

    /** Keep only the band from the carrier up (default false). */
    public DsssBuilder upperSidebandOnly(boolean value) {
      upperSidebandOnly = value;
      return this;
    }

    /** Sample rate in Hz of the encoded audio (default: the waveform's), 8000 to 384000. */
    public DsssBuilder broadcastSampleRate(int hz) {
      broadcastSampleRate = (int) Checks.rate("broadcastSampleRate", hz);
      return this;
    }

    /**
     * The encoder, with its engine built.
     *
     * @throws IllegalArgumentException when the options do not fit together
     */
    public TokenEncoder build() {
      final DsssWaveform w = waveform;
      final int bytes = tokenBytes > 0 ? tokenBytes : 16 * w.bitsPerSymbol / 8;
      checkTokenFitsCrc(bytes, crcBytes);
      final boolean p = parity;
      final boolean usb = upperSidebandOnly;
      final int rate = broadcastSampleRate > 0 ? broadcastSampleRate : Math.round(w.sampleRate);
      return open(
          () ->
              NativeEncoder.nativeInitializeDsss(
                  bytes, p, usb, w.codeTaps, w.codeNumber, w.samplesPerChip, w.bitsPerSymbol,
                  w.minCyclesPerFrame, w.basebandDecimation, w.quadratureCarrier, rate,
                  w.sampleRate, w.carrierFrequency, 0.005f),
          bytes, crcBytes, rate);
    }
  }

  /**
   * Builds a DTMF {@link TokenEncoder}. Defaults: {@link DtmfTonePlan#DEFAULT},
   * 5-byte tokens of which 2 are the CRC, no parity symbol.
   */
  public static final class DtmfBuilder {
    private DtmfTonePlan plan = DtmfTonePlan.DEFAULT;
    private int tokenBytes = 5;
    private int crcBytes = 2;
    private boolean parity = false;

    private DtmfBuilder() {}

    /** The tone plan (default {@link DtmfTonePlan#DEFAULT}); the decoder must use the same. */
    public DtmfBuilder tonePlan(DtmfTonePlan value) {
      if (value == null) throw new NullPointerException("tonePlan");
      plan = value;
      return this;
    }

    /** Bytes per token on the air, CRC included, 1 to 64 (default 5). */
    public DtmfBuilder tokenBytes(int bytes) {
      tokenBytes = Checks.intRange("tokenBytes", bytes, 1, 64);
      return this;
    }

    /** CRC bytes per token: 2 (the default) or 0 for none. */
    public DtmfBuilder crcBytes(int bytes) {
      crcBytes = checkCrc(bytes);
      return this;
    }

    /** A parity symbol follows each token (default false). */
    public DtmfBuilder paritySymbol(boolean value) {
      parity = value;
      return this;
    }

    /**
     * The encoder, with its engine built.
     *
     * @throws IllegalArgumentException when the options do not fit together
     */
    public TokenEncoder build() {
      final DtmfTonePlan t = plan;
      final int bytes = tokenBytes;
      checkTokenFitsCrc(bytes, crcBytes);
      final boolean p = parity;
      return open(
          () ->
              NativeEncoder.nativeInitializeDtmf(
                  bytes, p, t.basebandDecimation, t.tonesPerSymbol, t.tones.clone(),
                  t.sampleRate, t.windowDuration, t.attack, t.decay, t.sustain, t.release,
                  t.sustainAmplitude),
          bytes, crcBytes, t.sampleRate);
    }
  }
}
