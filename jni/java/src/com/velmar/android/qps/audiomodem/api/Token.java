package com.velmar.android.qps.audiomodem.api;

import java.util.Arrays;

/**
 * One decoded token: its message bytes (check bytes removed), whether a CRC
 * vouched for it, and its rank among the candidates of the query that found
 * it. Immutable and thread-safe.
 */
public final class Token {
  private final byte[] bytes;
  private final boolean crcChecked;
  private final int rank;

  Token(byte[] bytes, boolean crcChecked, int rank) {
    this.bytes = bytes.clone();
    this.crcChecked = crcChecked;
    this.rank = rank;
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

  /** The bytes in hexadecimal, the rank and whether the CRC was checked. */
  @Override
  public String toString() {
    StringBuilder s = new StringBuilder("Token{");
    for (byte b : bytes) s.append(String.format("%02x", b & 0xFF));
    return s.append(", rank ").append(rank).append(crcChecked ? ", CRC checked}" : ", no CRC}")
        .toString();
  }
}
