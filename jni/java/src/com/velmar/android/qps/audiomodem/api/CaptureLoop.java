package com.velmar.android.qps.audiomodem.api;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Executor;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Captured audio in, tokens out: reads blocks from a {@link PcmSource} into a
 * {@link TokenDecoder}, asks it for tokens after every block and hands each
 * token to a {@link Listener} once when it appears, on the caller's thread
 * ({@link #run()}) or on an executor ({@link #start(Executor)}).
 *
 * <p>A token is reported when the decoder's answer after a block holds it
 * and its answer after the block before did not. The decoder keeps a token
 * in its history for a few seconds, so a token broadcast without a pause
 * stays one report; heard again after it has left the history, it is
 * reported again.
 *
 * <p>The loop ends when {@link #stop()} is called, after the read in
 * progress returns (a recording {@code AudioRecord} returns a full block;
 * its {@code stop()} makes a waiting read return), or when the source
 * returns a negative value.
 * It neither closes the decoder nor stops the source. An exception of the
 * source, the decoder or the listener ends the loop and propagates from
 * {@link #run()} (on an executor: to its thread) without
 * {@link Listener#onEnd(int)}. A loop runs once.
 */
public final class CaptureLoop {
  /** What the loop reports, on the loop's thread. */
  public interface Listener {
    /** A token the decoder found in the block just fed. */
    void onToken(Token token);

    /**
     * The loop has ended: {@code status} is 0 after {@link #stop()}, or the
     * source's negative result. Does nothing unless overridden.
     */
    default void onEnd(int status) {}
  }

  private final TokenDecoder decoder;
  private final PcmSource source;
  private final Listener listener;
  private final short[] block;
  private final AtomicBoolean started = new AtomicBoolean();
  private volatile boolean stopping;

  /**
   * A loop that reads {@code blockSamples} 16-bit samples (channels
   * interleaved) at a time, for example 4800 for 100 ms of mono audio at
   * 48 kHz.
   *
   * @throws IllegalArgumentException when {@code blockSamples} is not 1 to 2^20
   */
  public CaptureLoop(TokenDecoder decoder, PcmSource source, int blockSamples, Listener listener) {
    if (decoder == null) throw new NullPointerException("decoder");
    if (source == null) throw new NullPointerException("source");
    if (listener == null) throw new NullPointerException("listener");
    this.decoder = decoder;
    this.source = source;
    this.listener = listener;
    block = new short[Checks.intRange("blockSamples", blockSamples, 1, 1 << 20)];
  }

  /**
   * Runs the loop on the calling thread until it ends.
   *
   * @return 0 after {@link #stop()}, or the source's negative result
   * @throws IllegalStateException when the loop has run or been started
   *     before, the decoder is closed while the loop runs, or the source
   *     reports more samples than it was asked for
   */
  public int run() {
    claim();
    return loop();
  }

  /**
   * Runs the loop on {@code executor} and returns at once; the listener is
   * called on the executor's thread.
   *
   * @throws IllegalStateException when the loop has run or been started before
   */
  public void start(Executor executor) {
    if (executor == null) throw new NullPointerException("executor");
    claim();
    executor.execute(this::loop);
  }

  /** Ends the loop after the read in progress; from any thread, also before it starts. */
  public void stop() {
    stopping = true;
  }

  private void claim() {
    if (!started.compareAndSet(false, true)) {
      throw new IllegalStateException("a capture loop runs once");
    }
  }

  private int loop() {
    List<Token> previous = new ArrayList<>();
    int status = 0;
    while (!stopping) {
      int n = source.read(block, 0, block.length);
      if (n < 0) {
        status = n;
        break;
      }
      if (n == 0) continue;
      if (n > block.length) {
        throw new IllegalStateException(
            "the source read " + n + " samples into a block of " + block.length);
      }
      decoder.feed(block, 0, n);
      List<Token> tokens = decoder.tokens();
      for (Token t : tokens) {
        if (!containsBytes(previous, t)) listener.onToken(t);
      }
      previous = tokens;
    }
    listener.onEnd(status);
    return status;
  }

  private static boolean containsBytes(List<Token> tokens, Token token) {
    for (Token t : tokens) {
      if (t.sameBytes(token)) return true;
    }
    return false;
  }
}
