package com.velmar.android.qps.audiomodem.api;

import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.ascii;
import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.microphone;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.Test;

/**
 * Several threads encode, feed and query different objects at once, as an
 * app's capture and worker threads do; and one decoder shared by a feeding
 * and a querying thread, then closed under them, stays consistent.
 */
public class ThreadsTest {
  private static final int THREADS = 4;

  /** One thread's whole job: its own encoder and decoder, its own message. */
  private static byte[] roundTrip(int id, CountDownLatch start) throws Exception {
    boolean dsss = id % 2 == 0;
    byte[] message = dsss ? ascii("thrd-" + id) : ascii("t" + id + "!");
    start.countDown();
    start.await();
    try (TokenEncoder encoder = dsss ? TokenEncoder.dsss().build() : TokenEncoder.dtmf().build();
        TokenDecoder decoder = dsss ? TokenDecoder.dsss().build() : TokenDecoder.dtmf().build()) {
      for (int repeat = 0; repeat < 3; repeat++) {
        EncodedToken token = encoder.encode(message);
        short[] pcm = microphone(token.samples(), 11025, 11025, id * 10 + repeat);
        for (int i = 0; i < pcm.length; i += 1024) {
          decoder.feed(pcm, i, Math.min(1024, pcm.length - i));
          if (i % 8192 == 0) decoder.detectBroadcaster();
        }
        Token found = decoder.bestToken();
        assertNotNull("thread " + id + " found nothing", found);
        assertArrayEquals(message, found.bytes());
        decoder.wipe();
      }
      return message;
    }
  }

  @Test
  public void differentObjectsOnDifferentThreads() throws Exception {
    ExecutorService pool = Executors.newFixedThreadPool(THREADS);
    try {
      CountDownLatch start = new CountDownLatch(THREADS);
      List<Future<byte[]>> results = new ArrayList<>();
      for (int id = 0; id < THREADS; id++) {
        final int threadId = id;
        results.add(pool.submit((Callable<byte[]>) () -> roundTrip(threadId, start)));
      }
      for (Future<byte[]> f : results) f.get(600, TimeUnit.SECONDS);
    } finally {
      pool.shutdownNow();
    }
    assertEquals(0, NativeAccess.decoderSlotsInUse());
  }

  @Test
  public void oneDecoderFedOnOneThreadQueriedOnAnother() throws Exception {
    byte[] message = ascii("shared");
    short[] pcm;
    try (TokenEncoder encoder = TokenEncoder.dsss().build()) {
      pcm = microphone(encoder.encode(message).samples(), 22050, 22050, 9);
    }
    TokenDecoder decoder = TokenDecoder.dsss().build();
    ExecutorService pool = Executors.newFixedThreadPool(2);
    try {
      CountDownLatch fed = new CountDownLatch(1);
      Future<?> capture =
          pool.submit(
              () -> {
                for (int i = 0; i < pcm.length; i += 441) {
                  decoder.feed(pcm, i, Math.min(441, pcm.length - i));
                }
                fed.countDown();
              });
      Future<Token> query =
          pool.submit(
              () -> {
                Token found = null;
                while (found == null) {
                  boolean done = fed.getCount() == 0;
                  found = decoder.bestToken();
                  if (done) break;
                }
                return found;
              });
      capture.get(600, TimeUnit.SECONDS);
      Token found = query.get(600, TimeUnit.SECONDS);
      assertNotNull(found);
      assertArrayEquals(message, found.bytes());

      // Closing while another thread feeds: every call either completes or
      // reports the closed decoder; none reaches a released engine.
      CountDownLatch feeding = new CountDownLatch(1);
      Future<Integer> late =
          pool.submit(
              () -> {
                int refused = 0;
                for (int i = 0; i < 2000; i++) {
                  try {
                    decoder.feed(pcm, 0, 441);
                  } catch (IllegalStateException e) {
                    refused++;
                  }
                  feeding.countDown();
                }
                return refused;
              });
      feeding.await();
      decoder.close();
      late.get(600, TimeUnit.SECONDS);
    } finally {
      decoder.close();
      pool.shutdownNow();
    }
    assertEquals(0, NativeAccess.decoderSlotsInUse());
  }
}
