package com.velmar.android.qps.audiomodem.api;

import com.velmar.android.qps.audiomodem.NativeDecoder;
import com.velmar.ondelnet.nano.Data;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.ShortBuffer;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Collections;
import java.util.EnumSet;
import java.util.List;
import java.util.Set;

/**
 * Finds tokens in captured audio: a DSSS decoder ({@link #dsss()}), the same
 * behind the brisktone gate ({@link #brisktone()}), or a DTMF decoder
 * ({@link #dtmf()}). Feed it 16-bit PCM as it arrives, ask it for
 * {@link #tokens()} whenever convenient, and {@link #close()} it when done.
 *
 * <p>Audio is 16-bit signed PCM in the platform's native byte order
 * (little-endian on the supported devices), channels interleaved, at the
 * received sample rate given to the builder. Blocks may have any length: a
 * block larger than the library's safe input size is handed over in parts, and
 * a trailing partial frame (one byte of a sample, or some channels of a frame)
 * is kept and completed by the next block.
 *
 * <p>A token is found once a little audio after it has arrived too (a
 * microphone keeps delivering; a test feeds some quiet after the token). The
 * decoder keeps a few seconds of history, so a token stays visible to every
 * {@link #tokens()} query until the history drops it; queries do not consume
 * tokens, and {@link #wipe()} forgets them. {@link #newTokens()} returns each
 * token on the air once: every {@link Token} carries its start in the fed
 * audio ({@link Token#seconds()}), which tells a repeat of the same token
 * from a new one.
 *
 * <p>Thread safety: all methods may be called from any thread, for example
 * audio fed on a capture thread while another thread asks for tokens. Every
 * call into the library holds one lock shared by all encoders and decoders of
 * this package, so decoders used from different threads never overlap in the
 * library. For one decoder used from two threads, each call is carried out
 * completely before the next one starts, in the order the lock is taken; the
 * order of two {@code feed} calls racing each other is therefore not defined,
 * so feed one stream from one thread. A decoder closed while another thread
 * uses it either completes that call first or makes it throw
 * {@link IllegalStateException}; it never reaches a released engine.
 *
 * <p>Each open decoder holds one of the library's 65536 decoder slots and its
 * engine's memory until it is closed; garbage collection does not close it.
 */
public final class TokenDecoder extends NativeResource {
  /** Builds this decoder's engine in registry slot {@code slot}. */
  private interface Initializer {
    boolean initialize(int slot);
  }

  private final int slot;
  private final boolean brisktone;
  private final Set<ReceiverOption> receiverOptions;
  private final int candidates;
  private final int channels;
  private final float receivedSampleRate;
  private final int maxSafeInputBytes;
  private final int frameBytes;
  /** Reused native-order staging buffer, a whole number of frames long. */
  private final ByteBuffer staging;
  private final ShortBuffer stagingShorts;
  /** Bytes in {@link #staging} not yet handed to the library (less than a frame between calls). */
  private int fill;
  /** Seconds of one token on the air, and of the history the engine keeps. */
  private final double tokenSeconds;
  private final double historySeconds;
  /** Whole frames handed to the library so far. */
  private long framesFed;
  /** Tokens {@link #newTokens()} returned, oldest first, until the history drops them. */
  private final ArrayDeque<Token> returned = new ArrayDeque<>();

  private TokenDecoder(
      int slot, boolean brisktone, Set<ReceiverOption> receiverOptions, int tokenBytes,
      int crcBytes, int candidates, int channels, float receivedSampleRate,
      int maxSafeInputBytes, double tokenSeconds, double historySeconds) {
    super("decoder", tokenBytes, crcBytes);
    this.tokenSeconds = tokenSeconds;
    this.historySeconds = historySeconds;
    this.slot = slot;
    this.brisktone = brisktone;
    this.receiverOptions = receiverOptions;
    this.candidates = candidates;
    this.channels = channels;
    this.receivedSampleRate = receivedSampleRate;
    this.maxSafeInputBytes = maxSafeInputBytes;
    this.frameBytes = 2 * channels;
    int chunk = Math.min(maxSafeInputBytes, STAGING_BYTES);
    staging = ByteBuffer.allocateDirect(chunk - chunk % frameBytes).order(ByteOrder.nativeOrder());
    stagingShorts = staging.asShortBuffer();
  }

  /** Largest staging buffer, in bytes; larger direct buffers are handed over without a copy. */
  private static final int STAGING_BYTES = 1 << 16;

  /** A builder for a DSSS decoder, every option at the modem's default. */
  public static DsssBuilder dsss() {
    return new DsssBuilder(false);
  }

  /**
   * A builder for a DSSS decoder behind the brisktone gate, which runs the
   * full decoder only after a cheap detector has heard a broadcaster. Its
   * waveform defaults to {@link DsssWaveform#BRISKTONE}, the one the gate is
   * tuned to; the received rate must be at least 36994 Hz.
   */
  public static DsssBuilder brisktone() {
    return new DsssBuilder(true);
  }

  /** A builder for a DTMF decoder, every option at the modem's default. */
  public static DtmfBuilder dtmf() {
    return new DtmfBuilder();
  }

  private static TokenDecoder open(
      Initializer initializer, boolean brisktone, Set<ReceiverOption> receiverOptions,
      int tokenBytes, int crcBytes, int candidates, int channels, float receivedSampleRate,
      double tokenSeconds, double historySeconds) {
    synchronized (NativeAccess.LOCK) {
      int slot = NativeAccess.allocateDecoderSlot();
      boolean done = false;
      try {
        if (!initializer.initialize(slot)) {
          throw new IllegalArgumentException("the library refused the decoder's settings");
        }
        // Without options the natives are driven exactly as before they existed.
        if (!receiverOptions.isEmpty()
            && !NativeDecoder.nativeSetReceiverOptions(slot, ReceiverOption.flags(receiverOptions))) {
          throw new IllegalArgumentException(
              "the library refused the receiver options " + receiverOptions);
        }
        int maxSafe = NativeDecoder.nativeGetMaxSafeInputSize(slot);
        if (maxSafe < 2 * channels) {
          throw new IllegalArgumentException("the history holds no audio beside one token");
        }
        TokenDecoder decoder =
            new TokenDecoder(
                slot, brisktone, Collections.unmodifiableSet(EnumSet.copyOf(receiverOptions)),
                tokenBytes, crcBytes, candidates, channels, receivedSampleRate, maxSafe,
                tokenSeconds, historySeconds);
        done = true;
        return decoder;
      } finally {
        if (!done) {
          NativeDecoder.nativeRelease(slot);
          NativeAccess.freeDecoderSlot(slot);
        }
      }
    }
  }

  /**
   * Feeds 16-bit samples, channels interleaved.
   *
   * @throws IllegalStateException when the decoder is closed
   */
  public void feed(short[] samples) {
    feed(samples, 0, samples.length);
  }

  /**
   * Feeds {@code count} 16-bit samples from {@code samples[offset]},
   * channels interleaved.
   *
   * @throws IndexOutOfBoundsException when the range is not within the array
   * @throws IllegalStateException when the decoder is closed
   */
  public void feed(short[] samples, int offset, int count) {
    checkRange(samples.length, offset, count);
    synchronized (NativeAccess.LOCK) {
      checkOpen();
      if (fill % 2 != 0) {
        // Only after a block of bytes ending within a sample: go through bytes.
        feedShortsAsBytes(samples, offset, count);
        return;
      }
      while (count > 0) {
        int n = Math.min(count, (staging.capacity() - fill) / 2);
        stagingShorts.position(fill / 2);
        stagingShorts.put(samples, offset, n);
        fill += 2 * n;
        offset += n;
        count -= n;
        if (fill == staging.capacity()) handOver();
      }
      handOver();
    }
  }

  /**
   * Feeds the bytes of 16-bit native-order PCM that an audio capture API
   * delivers, channels interleaved; a block may end within a sample.
   *
   * @throws IllegalStateException when the decoder is closed
   */
  public void feed(byte[] pcm) {
    feed(pcm, 0, pcm.length);
  }

  /**
   * Feeds {@code length} bytes of 16-bit native-order PCM from
   * {@code pcm[offset]}; a block may end within a sample.
   *
   * @throws IndexOutOfBoundsException when the range is not within the array
   * @throws IllegalStateException when the decoder is closed
   */
  public void feed(byte[] pcm, int offset, int length) {
    checkRange(pcm.length, offset, length);
    synchronized (NativeAccess.LOCK) {
      checkOpen();
      feedBytes(pcm, offset, length);
    }
  }

  /**
   * Feeds the bytes from the buffer's position to its limit as 16-bit PCM in
   * the platform's native byte order, whatever the buffer's
   * {@link ByteBuffer#order() order} setting says, and moves the position to
   * the limit. Heap and read-only buffers are copied into a reused direct
   * buffer; a writable direct buffer is read in place. A buffer that maps a
   * file must not be fed while the file may shrink: native code reading past
   * the end of the file ends the process (SIGBUS) instead of throwing.
   *
   * @throws IllegalStateException when the decoder is closed
   */
  public void feed(ByteBuffer pcm) {
    synchronized (NativeAccess.LOCK) {
      checkOpen();
      int position = pcm.position();
      int limit = pcm.limit();
      if (pcm.isDirect() && !pcm.isReadOnly() && fill == 0 && position % 2 == 0) {
        // Read in place, in the largest whole-frame parts the library takes safely.
        int chunk = maxSafeInputBytes - maxSafeInputBytes % frameBytes;
        while (limit - position >= frameBytes) {
          int n = Math.min(chunk, limit - position);
          n -= n % frameBytes;
          process(pcm, position, n);
          position += n;
        }
      }
      ByteBuffer rest = pcm.duplicate();
      rest.position(position);
      while (rest.hasRemaining()) {
        int n = Math.min(rest.remaining(), staging.capacity() - fill);
        ByteBuffer part = rest.duplicate();
        part.limit(rest.position() + n);
        staging.position(fill);
        staging.put(part);
        rest.position(rest.position() + n);
        fill += n;
        if (fill == staging.capacity()) handOver();
      }
      handOver();
      pcm.position(limit);
    }
  }

  /**
   * The tokens in the history now, best first: by default only the best one,
   * up to {@code candidates} with {@link DsssBuilder#candidates(int)}. With a
   * CRC (the default) only tokens whose CRC matched are returned. Empty when
   * none is found. Does not consume them: a token is reported by every query
   * until the history drops it.
   *
   * @throws IllegalStateException when the decoder is closed
   */
  public List<Token> tokens() {
    Data.DecodedTokens results = new Data.DecodedTokens();
    synchronized (NativeAccess.LOCK) {
      checkOpen();
      NativeDecoder.nativeGetTokenDetails(slot, results, tokenBytes - crcBytes, crcBytes);
    }
    if (results.token == null || results.token.length == 0) return Collections.emptyList();
    int n = Math.min(candidates, results.token.length);
    List<Token> tokens = new ArrayList<>(n);
    for (int i = 0; i < n; i++) {
      Data.DecodedToken t = results.token[i];
      tokens.add(new Token(t.token, crcBytes > 0, i, t.seconds, t.score, t.snrDb));
    }
    return Collections.unmodifiableList(tokens);
  }

  /**
   * The tokens of {@link #tokens()} that no earlier call of this method
   * returned, oldest first: each token on the air once, however often it is
   * asked for. A token is the same as one returned before when it holds the
   * same bytes and starts within half a token length of it
   * ({@link Token#seconds()}); a repeat that the transmitter sends later is a
   * new token. Only tokens whose whole length has been fed count. Call it as often as convenient (every 0.1 to 0.5 s); a token
   * is remembered as long as the history can show it again. {@link #wipe()}
   * forgets nothing here, so a token heard again after a wipe is new only
   * when it starts later.
   *
   * @throws IllegalStateException when the decoder is closed
   */
  public List<Token> newTokens() {
    List<Token> found = tokens();
    synchronized (returned) {
      double now;
      synchronized (NativeAccess.LOCK) {
        now = framesFed / (double) receivedSampleRate;
      }
      // Starts that the history can no longer show again.
      double forget = now - historySeconds - 2 * tokenSeconds;
      while (!returned.isEmpty() && returned.peekFirst().seconds() < forget) returned.pollFirst();
      List<Token> fresh = new ArrayList<>();
      for (Token t : found) {
        // Only tokens heard to their end: a start the engine places beyond
        // (where a next repetition would begin) is not a token yet.
        if (t.seconds() + tokenSeconds > now + 0.001) continue;
        // A token the CRC list found without a candidate has no start yet;
        // a later query places it.
        if (Double.isNaN(t.seconds())) continue;
        boolean seen = false;
        for (Token r : returned) {
          if (r.sameBytes(t) && Math.abs(r.seconds() - t.seconds()) < tokenSeconds / 2) {
            seen = true;
            break;
          }
        }
        for (Token r : fresh) {
          if (r.sameBytes(t) && Math.abs(r.seconds() - t.seconds()) < tokenSeconds / 2) seen = true;
        }
        if (!seen) fresh.add(t);
      }
      // Collections.sort, not List.sort: Android has List.sort from API 24.
      Collections.sort(fresh, (a, b) -> Double.compare(a.seconds(), b.seconds()));
      returned.addAll(fresh);
      return Collections.unmodifiableList(fresh);
    }
  }

  /**
   * The best token in the history now, or null.
   *
   * @throws IllegalStateException when the decoder is closed
   */
  public @org.jetbrains.annotations.Nullable Token bestToken() {
    List<Token> tokens = tokens();
    return tokens.isEmpty() ? null : tokens.get(0);
  }

  /**
   * True when a DSSS broadcaster is heard, even before a whole token has
   * arrived. Always false for DTMF; false for the brisktone decoder while
   * its gate is closed.
   *
   * @throws IllegalStateException when the decoder is closed
   */
  public boolean detectBroadcaster() {
    synchronized (NativeAccess.LOCK) {
      checkOpen();
      return NativeDecoder.nativeDetectBroadcaster(slot);
    }
  }

  /**
   * Overwrites the audio the decoder holds, so that no token heard so far is
   * reported again. A partial frame kept from the last block stays, to keep
   * the channels in step.
   *
   * @throws IllegalStateException when the decoder is closed
   */
  public void wipe() {
    synchronized (NativeAccess.LOCK) {
      checkOpen();
      NativeDecoder.nativeWipeInternalData(slot);
    }
  }

  /** Interleaved channels of the fed audio. */
  public int channels() {
    return channels;
  }

  /** Sample rate in Hz of the fed audio. */
  public float receivedSampleRate() {
    return receivedSampleRate;
  }

  /** The receiver options the decoder was built with; empty for the standard receiver. */
  public Set<ReceiverOption> receiverOptions() {
    return receiverOptions;
  }

  /**
   * The library's safe input size in bytes: the most one call hands over.
   * Larger blocks are split by {@code feed}.
   */
  public int maxSafeInputBytes() {
    return maxSafeInputBytes;
  }

  /** Releases the engine and frees its slot for the next decoder. */
  @Override
  void release() {
    NativeDecoder.nativeRelease(slot);
    NativeAccess.freeDecoderSlot(slot);
  }

  private static void checkRange(int arrayLength, int offset, int count) {
    if (offset < 0 || count < 0 || offset > arrayLength - count) {
      throw new IndexOutOfBoundsException(
          "offset " + offset + " and count " + count + " outside an array of " + arrayLength);
    }
  }

  private void feedBytes(byte[] pcm, int offset, int length) {
    while (length > 0) {
      int n = Math.min(length, staging.capacity() - fill);
      staging.position(fill);
      staging.put(pcm, offset, n);
      fill += n;
      offset += n;
      length -= n;
      if (fill == staging.capacity()) handOver();
    }
    handOver();
  }

  private void feedShortsAsBytes(short[] samples, int offset, int count) {
    boolean little = ByteOrder.nativeOrder() == ByteOrder.LITTLE_ENDIAN;
    byte[] bytes = new byte[2 * Math.min(count, 4096)];
    while (count > 0) {
      int n = Math.min(count, bytes.length / 2);
      for (int i = 0; i < n; i++) {
        short s = samples[offset + i];
        bytes[2 * i + (little ? 0 : 1)] = (byte) s;
        bytes[2 * i + (little ? 1 : 0)] = (byte) (s >> 8);
      }
      feedBytes(bytes, 0, 2 * n);
      offset += n;
      count -= n;
    }
  }

  /** Hands the whole frames staged to the library and keeps the rest for the next call. */
  private void handOver() {
    int whole = fill - fill % frameBytes;
    if (whole == 0) return;
    process(staging, 0, whole);
    for (int i = whole; i < fill; i++) staging.put(i - whole, staging.get(i));
    fill -= whole;
  }

  /** One native delivery of at most the safe input size; holds the lock. */
  private void process(ByteBuffer buffer, int offset, int length) {
    framesFed += length / frameBytes;
    if (brisktone) {
      NativeDecoder.nativeProcessSamplesWithBrisktone(slot, buffer, offset, length);
    } else {
      NativeDecoder.nativeProcessSamples(slot, buffer, offset, length);
    }
  }

  /** A copy of {@code options}, each non-null. */
  private static EnumSet<ReceiverOption> receiverOptions(Set<ReceiverOption> options) {
    if (options == null) throw new NullPointerException("receiverOptions");
    EnumSet<ReceiverOption> copy = EnumSet.noneOf(ReceiverOption.class);
    for (ReceiverOption o : options) {
      if (o == null) throw new NullPointerException("receiverOptions holds null");
      copy.add(o);
    }
    return copy;
  }

  private static int checkCandidates(int n) {
    // The engines rank at most 6 candidates per query.
    return Checks.intRange("candidates", n, 1, 6);
  }

  /** Candidates the engine is asked for: its default of 2, more when requested. */
  private static int engineCandidates(int n) {
    return Math.max(2, n);
  }

  /** The history the engine keeps, as the natives take it: in token lengths. */
  private static float historyInTokens(float historySeconds, float tokenSeconds) {
    if (historySeconds < 2 * tokenSeconds) {
      throw new IllegalArgumentException(
          "historySeconds " + historySeconds + " holds fewer than two tokens of " + tokenSeconds
              + " s; raise it");
    }
    return historySeconds / tokenSeconds;
  }

  private static float historySeconds(float seconds) {
    if (!(seconds > 0.0f && seconds <= 60.0f)) {
      throw new IllegalArgumentException(
          "historySeconds must be above 0 and at most 60, got " + seconds);
    }
    return seconds;
  }

  /**
   * Builds a DSSS {@link TokenDecoder}, optionally behind the brisktone gate.
   * Defaults: {@link DsssWaveform#DEFAULT} ({@link DsssWaveform#BRISKTONE}
   * for the gated decoder), tokens of 16 symbols (8 bytes with 4 bits per
   * symbol) of which 2 are the CRC, no parity symbol, both sidebands, mono
   * audio at the waveform's sample rate, 3 seconds of history, the best token
   * per query, every {@link ReceiverOption} (the decoder uses those for
   * DSSS; an empty set gives the standard receiver). The engine's own tuning (acquisition window 0.175 s, broadcaster threshold
   * 4.0, 2 candidates ranked) keeps its defaults.
   */
  public static final class DsssBuilder {
    private final boolean brisktone;
    private DsssWaveform waveform;
    private int tokenBytes = -1;
    private int crcBytes = 2;
    private boolean parity = false;
    private boolean upperSidebandOnly = false;
    private int candidates = 1;
    private int channels = 1;
    private float receivedSampleRate = -1.0f;
    private float historySeconds = 3.0f;
    private EnumSet<ReceiverOption> receiverOptions = EnumSet.allOf(ReceiverOption.class);

    private DsssBuilder(boolean brisktone) {
      this.brisktone = brisktone;
      waveform = brisktone ? DsssWaveform.BRISKTONE : DsssWaveform.DEFAULT;
    }

    /** The waveform; the encoder must use the same. */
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

    /** Filter for a signal that keeps only the band from the carrier up (default false). */
    public DsssBuilder upperSidebandOnly(boolean value) {
      upperSidebandOnly = value;
      return this;
    }

    /**
     * Most tokens per query, 1 (the default) to 6; more than 1 adds the
     * runner-up candidates. Without a CRC a runner-up is usually a wrong
     * reading of the best token, so ask for them only with a CRC or for
     * diagnostics.
     */
    public DsssBuilder candidates(int n) {
      candidates = checkCandidates(n);
      return this;
    }

    /** Interleaved channels of the fed audio, 1 (the default) to 8. */
    public DsssBuilder channels(int n) {
      channels = Checks.intRange("channels", n, 1, 8);
      return this;
    }

    /**
     * Sample rate in Hz of the fed audio (default: the waveform's), 8000 to
     * 384000; at least 36994 behind the brisktone gate.
     */
    public DsssBuilder receivedSampleRate(float hz) {
      receivedSampleRate = Checks.rate("receivedSampleRate", hz);
      return this;
    }

    /** Seconds of audio the decoder keeps (default 3), at least two token lengths. */
    public DsssBuilder historySeconds(float seconds) {
      historySeconds = TokenDecoder.historySeconds(seconds);
      return this;
    }

    /**
     * Receiver options beyond the standard receiver; see
     * {@link ReceiverOption}. The default is all of them: each decodes more
     * than the standard receiver in every condition measured (motion, echo,
     * noise, speech, music; docs/receivers/report.md), with no wrong token
     * let through, and the air is the same with or without them. An empty
     * set, {@code EnumSet.noneOf(ReceiverOption.class)}, gives the standard
     * receiver, which costs less CPU: TRACK_FRAME_PERIOD takes about twice
     * the standard DSSS receiver's time with a query every 0.5 s and up to
     * six times with one every 0.1 s (still over 150 times real time on one
     * desktop core). The set is copied; a later call replaces it.
     *
     * @throws NullPointerException when {@code options} is or holds null
     */
    public DsssBuilder receiverOptions(Set<ReceiverOption> options) {
      receiverOptions = TokenDecoder.receiverOptions(options);
      return this;
    }

    /**
     * The decoder, with its engine built in a free slot.
     *
     * @throws IllegalArgumentException when the options do not fit together
     * @throws IllegalStateException when all slots are in use
     */
    public TokenDecoder build() {
      final DsssWaveform w = waveform;
      final int bytes = tokenBytes > 0 ? tokenBytes : 16 * w.bitsPerSymbol / 8;
      checkTokenFitsCrc(bytes, crcBytes);
      final float rate = receivedSampleRate > 0 ? receivedSampleRate : w.sampleRate;
      if (brisktone && rate < 36994.0f) {
        throw new IllegalArgumentException(
            "the brisktone gate needs a receivedSampleRate of at least 36994 Hz, got " + rate);
      }
      final boolean p = parity;
      final boolean usb = upperSidebandOnly;
      final int engineCandidates = engineCandidates(candidates);
      final int n = channels;
      final boolean gated = brisktone;
      final float tokenSeconds = w.tokenDuration(bytes, p);
      final float history = historyInTokens(historySeconds, tokenSeconds);
      return open(
          slot ->
              NativeDecoder.nativeInitializeDsss(
                  slot, bytes, p, usb, w.codeTaps, w.codeNumber, w.samplesPerChip,
                  w.bitsPerSymbol, w.minCyclesPerFrame, w.basebandDecimation,
                  w.quadratureCarrier, engineCandidates, n, gated, w.sampleRate,
                  w.carrierFrequency, 0.175f, 4.0f, rate, history),
          gated, receiverOptions.clone(), bytes, crcBytes, candidates, n, rate, tokenSeconds,
          historySeconds);
    }
  }

  /**
   * Builds a DTMF {@link TokenDecoder}. Defaults: {@link DtmfTonePlan#DEFAULT},
   * 5-byte tokens of which 2 are the CRC, no parity symbol, mono audio at the
   * plan's sample rate, 3 seconds of history, the best token per query,
   * every {@link ReceiverOption} (the decoder uses the one for DTMF; an empty
   * set gives the standard receiver).
   */
  public static final class DtmfBuilder {
    private DtmfTonePlan plan = DtmfTonePlan.DEFAULT;
    private int tokenBytes = 5;
    private int crcBytes = 2;
    private boolean parity = false;
    private int candidates = 1;
    private int channels = 1;
    private float receivedSampleRate = -1.0f;
    private float historySeconds = 3.0f;
    private EnumSet<ReceiverOption> receiverOptions = EnumSet.allOf(ReceiverOption.class);

    private DtmfBuilder() {}

    /** The tone plan (default {@link DtmfTonePlan#DEFAULT}); the encoder must use the same. */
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
     * Most tokens per query, 1 (the default) to 6; see
     * {@link DsssBuilder#candidates(int)}.
     */
    public DtmfBuilder candidates(int n) {
      candidates = checkCandidates(n);
      return this;
    }

    /** Interleaved channels of the fed audio, 1 (the default) to 8. */
    public DtmfBuilder channels(int n) {
      channels = Checks.intRange("channels", n, 1, 8);
      return this;
    }

    /** Sample rate in Hz of the fed audio (default: the plan's), 8000 to 384000. */
    public DtmfBuilder receivedSampleRate(float hz) {
      receivedSampleRate = Checks.rate("receivedSampleRate", hz);
      return this;
    }

    /** Seconds of audio the decoder keeps (default 3), at least two token lengths. */
    public DtmfBuilder historySeconds(float seconds) {
      historySeconds = TokenDecoder.historySeconds(seconds);
      return this;
    }

    /**
     * Receiver options beyond the standard receiver; see
     * {@link ReceiverOption}. The default is all of them: each decodes more
     * than the standard receiver in every condition measured (motion, echo,
     * noise, speech, music; docs/receivers/report.md), with no wrong token
     * let through, and the air is the same with or without them. An empty
     * set, {@code EnumSet.noneOf(ReceiverOption.class)}, gives the standard
     * receiver, which costs less CPU: TRACK_FRAME_PERIOD takes about twice
     * the standard DSSS receiver's time with a query every 0.5 s and up to
     * six times with one every 0.1 s (still over 150 times real time on one
     * desktop core). The set is copied; a later call replaces it.
     *
     * @throws NullPointerException when {@code options} is or holds null
     */
    public DtmfBuilder receiverOptions(Set<ReceiverOption> options) {
      receiverOptions = TokenDecoder.receiverOptions(options);
      return this;
    }

    /**
     * The decoder, with its engine built in a free slot.
     *
     * @throws IllegalArgumentException when the options do not fit together
     * @throws IllegalStateException when all slots are in use
     */
    public TokenDecoder build() {
      final DtmfTonePlan t = plan;
      final int bytes = tokenBytes;
      checkTokenFitsCrc(bytes, crcBytes);
      final float rate = receivedSampleRate > 0 ? receivedSampleRate : t.sampleRate;
      final boolean p = parity;
      final int engineCandidates = engineCandidates(candidates);
      final int n = channels;
      final float tokenSeconds = t.tokenDuration(bytes, p);
      final float history = historyInTokens(historySeconds, tokenSeconds);
      return open(
          slot ->
              NativeDecoder.nativeInitializeDtmf(
                  slot, bytes, p, t.basebandDecimation, t.tonesPerSymbol, engineCandidates,
                  t.sampleRate, t.windowDuration, 0.0f, rate, t.attack, t.decay, t.sustain,
                  t.release, n, t.sustainAmplitude, history, t.tones.clone()),
          false, receiverOptions.clone(), bytes, crcBytes, candidates, n, rate, tokenSeconds,
          historySeconds);
    }
  }
}
