package com.velmar.android.qps.audiomodem.api;

/**
 * Where a {@link CaptureLoop} reads audio from: the app implements it over
 * its capture API, for example {@code record::read} over Android's
 * {@code AudioRecord} in 16-bit PCM ({@code read(short[], int, int)} has
 * this shape and these results).
 */
public interface PcmSource {
  /**
   * Reads at most {@code count} 16-bit samples (channels interleaved) into
   * {@code samples} from {@code offset}, waiting until some are there.
   *
   * @return the number of samples read; 0 when none came and the loop should
   *     read again; a negative value (a capture API's error code) ends the loop
   */
  int read(short[] samples, int offset, int count);
}
