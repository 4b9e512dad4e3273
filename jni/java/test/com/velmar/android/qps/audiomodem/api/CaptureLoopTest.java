package com.velmar.android.qps.audiomodem.api;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import org.junit.Test;

/** The capture loop over a source that plays recorded audio in blocks, as AudioRecord reads. */
public class CaptureLoopTest {
  private static final int RATE = 48000;
  /** AudioRecord's ERROR_INVALID_OPERATION, as a source's end. */
  private static final int END = -3;

  /** Plays {@code pcm} in reads of at most the asked count, then {@code end} (or quiet forever). */
  private static PcmSource player(short[] pcm, Integer end) {
    int[] next = {0};
    return (samples, offset, count) -> {
      if (next[0] >= pcm.length) {
        if (end != null) return end;
        java.util.Arrays.fill(samples, offset, offset + count, (short) 0);
        return count;
      }
      int n = Math.min(count, pcm.length - next[0]);
      System.arraycopy(pcm, next[0], samples, offset, n);
      next[0] += n;
      return n;
    };
  }

  private static short[] heard(byte[] message, int afterSamples) {
    try (TokenEncoder encoder = TokenEncoder.dsss().broadcastSampleRate(RATE).build()) {
      return ApiTestAudio.microphone(encoder.encode(message).samples(), RATE / 2, afterSamples, 7);
    }
  }

  private static TokenDecoder decoder() {
    return TokenDecoder.dsss().receivedSampleRate(RATE).build();
  }

  @Test
  public void reportsATokenOnceWhileTheHistoryHoldsItAndEndsWithTheSource() {
    byte[] message = ApiTestAudio.ascii("HELLO!");
    // 3.5 s after the token: every block's query still finds it in the 3 s history.
    short[] pcm = heard(message, 7 * RATE / 2);
    List<Token> tokens = new ArrayList<>();
    int[] ended = {1};
    try (TokenDecoder decoder = decoder()) {
      CaptureLoop loop =
          new CaptureLoop(decoder, player(pcm, END), RATE / 10, new CaptureLoop.Listener() {
            @Override
            public void onToken(Token token) {
              tokens.add(token);
            }

            @Override
            public void onEnd(int status) {
              ended[0] = status;
            }
          });
      assertEquals(END, loop.run());
      try {
        loop.run();
        fail("a second run");
      } catch (IllegalStateException expected) {
        assertTrue(expected.getMessage().contains("once"));
      }
    }
    assertEquals(END, ended[0]);
    assertEquals(tokens.toString(), 1, tokens.size());
    assertArrayEquals(message, tokens.get(0).bytes());
    assertTrue(tokens.get(0).crcChecked());
  }

  @Test
  public void runsOnAnExecutorUntilStopped() throws Exception {
    byte[] message = ApiTestAudio.ascii("STOP!!");
    ExecutorService executor = Executors.newSingleThreadExecutor();
    CountDownLatch ended = new CountDownLatch(1);
    List<Token> tokens = new ArrayList<>();
    int[] status = {1};
    Thread[] listenerThread = {null};
    try (TokenDecoder decoder = decoder()) {
      CaptureLoop[] loop = {null};
      loop[0] =
          new CaptureLoop(decoder, player(heard(message, RATE / 2), null), 1000,
              new CaptureLoop.Listener() {
                @Override
                public void onToken(Token token) {
                  tokens.add(token);
                  listenerThread[0] = Thread.currentThread();
                  loop[0].stop();
                }

                @Override
                public void onEnd(int s) {
                  status[0] = s;
                  ended.countDown();
                }
              });
      loop[0].start(executor);
      assertTrue("the loop ended", ended.await(60, TimeUnit.SECONDS));
    } finally {
      executor.shutdown();
    }
    assertEquals(0, status[0]);
    assertEquals(1, tokens.size());
    assertArrayEquals(message, tokens.get(0).bytes());
    assertTrue(listenerThread[0] != Thread.currentThread());
  }

  @Test
  public void refusesASourceThatOverfillsTheBlockAndBadArguments() {
    try (TokenDecoder decoder = decoder()) {
      CaptureLoop loop = new CaptureLoop(decoder, (s, o, n) -> n + 1, 480, token -> {});
      try {
        loop.run();
        fail("an overfilled block");
      } catch (IllegalStateException expected) {
        assertEquals("the source read 481 samples into a block of 480", expected.getMessage());
      }
      try {
        new CaptureLoop(decoder, (s, o, n) -> n, 0, token -> {});
        fail("an empty block");
      } catch (IllegalArgumentException expected) {
        assertTrue(expected.getMessage().startsWith("blockSamples"));
      }
    }
  }
}
