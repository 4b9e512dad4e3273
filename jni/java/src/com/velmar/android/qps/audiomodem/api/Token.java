package com.velmar.android.qps.audiomodem.api;

import java.util.Arrays;

/**
 * One decoded token: its message bytes (check bytes removed), whether a CRC
 * vouched for it, its rank among the candidates of the query that found it,
 * and what was measured of it: its start in the fed audio, its score and an
 * estimate of its signal-to-noise ratio. Equality and the hash cover the
 * bytes, the check and the rank, not the measurements. Immutable and
 * thread-safe.
 */
public final class Token {
  private final byte[] bytes;
  private final boolean crcChecked;
  private final int rank;
  private final double seconds;
  private final float score;
  private final float snrDb;

  Token(byte[] bytes, boolean crcChecked, int rank) {
    this(bytes, crcChecked, rank, 0.0, 0.0f, Float.NaN);
  }

  Token(byte[] bytes, boolean crcChecked, int rank, double seconds, float score, float snrDb) {
    this.bytes = bytes.clone();
    this.crcChecked = crcChecked;
    this.rank = rank;
    this.seconds = seconds;
    this.score = score;
    this.snrDb = snrDb;
  }

  /** The message bytes; a new copy on every call. */
  public byte[] bytes() {
    return bytes.clone();
  }

  /** Number of message bytes. */
  public int length() {
    return bytes.length;
  }

  /**
   * True when the token carried a CRC and it matched. Without a CRC the
   * bytes are the decoder's best guess and may be wrong, most of all for a
   * runner-up candidate.
   */
  public boolean crcChecked() {
    return crcChecked;
  }

  /**
   * Position among the candidates of one query: 0 for the best, 1 for the
   * runner-up, and so on. With a CRC, candidates that failed it are not
   * counted, so rank 0 is the best candidate that passed.
   */
  public int rank() {
    return rank;
  }

  /**
   * Start of the token in seconds of the audio fed to the decoder since it
   * was built (behind the brisktone gate too, whose engine hears only part
   * of it). The same token on the air keeps its start from query to query,
   * so a start tells a repeat from a new token; DTMF starts are exact to a
   * symbol (50 ms by default). NaN for a token that CRC list decoding found
   * in a group without a candidate start.
   */
  public double seconds() {
    return seconds;
  }

  /** The decoder's score for the token: higher is surer; comparable within one modem. */
  public float score() {
    return score;
  }

  /**
   * Estimated signal-to-noise ratio in dB over the received band, as white
   * noise up to half the sample rate would set it: within about 2 dB from
   * -15 to 0 dB, within 4 dB up to 10 dB, and at most 20 (a clean channel);
   * echo and motion lower it. A guide for volume and distance. NaN for
   * DTMF, which gives no estimate.
   */
  public float snrDb() {
    return snrDb;
  }

  /** True when {@code other} holds the same bytes, whatever its rank or check. */
  public boolean sameBytes(@org.jetbrains.annotations.Nullable Token other) {
    return other != null && Arrays.equals(bytes, other.bytes);
  }

  @Override
  public boolean equals(Object o) {
    if (!(o instanceof Token)) return false;
    Token t = (Token) o;
    return crcChecked == t.crcChecked && rank == t.rank && Arrays.equals(bytes, t.bytes);
  }

  @Override
  public int hashCode() {
    return (Arrays.hashCode(bytes) * 31 + rank) * 2 + (crcChecked ? 1 : 0);
  }

  /** The bytes in hexadecimal, the rank, the measurements and whether the CRC was checked. */
  @Override
  public String toString() {
    StringBuilder s = new StringBuilder("Token{");
    for (byte b : bytes) s.append(String.format("%02x", b & 0xFF));
    return s.append(", rank ").append(rank)
        .append(String.format(", at %.3f s, score %.2f, SNR %.1f dB", seconds, score, snrDb))
        .append(crcChecked ? ", CRC checked}" : ", no CRC}")
        .toString();
  }
}
