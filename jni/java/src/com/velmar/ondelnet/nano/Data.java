package com.velmar.ondelnet.nano;

/** Result records that the native encoder and decoder fill in. */
public final class Data {
  private Data() {}

  /** Audio of one encoded token, as 16-bit little-endian PCM. */
  public static final class EncodeResults {
    /** The encoded token. */
    public byte[] data;
    /** Fade-in of the token's end, to be played ahead of the token. */
    public byte[] startTransition;
    /** Sample rate of both arrays in Hz. */
    public Float sampleRateHz;
  }

  /**
   * One decoded token: the message bytes, check bytes removed; the other
   * fields only from {@code nativeGetTokenDetails}.
   */
  public static final class DecodedToken {
    public byte[] token;
    /** Start of the token in seconds of the audio fed since initialisation. */
    public double seconds;
    /** The token selector's score. */
    public float score;
    /** Estimated SNR in dB over the received band; NaN for DTMF. */
    public float snrDb;
  }

  /** All tokens of one query. */
  public static final class DecodedTokens {
    public DecodedToken[] token;
  }
}
