package com.velmar.android.qps.audiomodem.api;

/**
 * What encoders and decoders share: the token layout they were built for and
 * the life cycle of the native engine they own. The closed flag is guarded by
 * {@link NativeAccess#LOCK}, like the engine itself.
 */
abstract class NativeResource implements AutoCloseable {
  private final String kind;
  final int tokenBytes;
  final int crcBytes;
  private boolean closed;

  NativeResource(String kind, int tokenBytes, int crcBytes) {
    this.kind = kind;
    this.tokenBytes = tokenBytes;
    this.crcBytes = crcBytes;
  }

  /** Bytes of one message: the token length less the CRC bytes. */
  public int messageBytes() {
    return tokenBytes - crcBytes;
  }

  /** Bytes of a token on the air, CRC included. */
  public int tokenBytes() {
    return tokenBytes;
  }

  /** CRC bytes per token: 2, or 0 without a CRC. */
  public int crcBytes() {
    return crcBytes;
  }

  /** True once {@code close()} has been called. */
  public boolean isClosed() {
    synchronized (NativeAccess.LOCK) {
      return closed;
    }
  }

  /** Releases the native engine; calling it again does nothing. */
  @Override
  public void close() {
    synchronized (NativeAccess.LOCK) {
      if (closed) return;
      closed = true;
      release();
    }
  }

  /** Frees the native engine; called once, holding the lock. */
  abstract void release();

  /** Throws when closed; to be called holding the lock. */
  void checkOpen() {
    if (closed) throw new IllegalStateException("the " + kind + " is closed");
  }

  static int checkCrc(int crcBytes) {
    if (crcBytes != 0 && crcBytes != 2) {
      throw new IllegalArgumentException("crcBytes must be 0 or 2, got " + crcBytes);
    }
    return crcBytes;
  }

  static void checkTokenFitsCrc(int tokenBytes, int crcBytes) {
    if (tokenBytes <= crcBytes) {
      throw new IllegalArgumentException(
          "a token of " + tokenBytes + " bytes leaves no message byte beside a " + crcBytes
              + "-byte CRC");
    }
  }
}
