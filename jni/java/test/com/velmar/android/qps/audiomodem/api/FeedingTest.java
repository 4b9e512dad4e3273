package com.velmar.android.qps.audiomodem.api;

import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.ascii;
import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.interleave;
import static com.velmar.android.qps.audiomodem.api.ApiTestAudio.microphone;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * Audio reaches the decoder the same way from every source and in any block
 * size: short arrays, capture byte arrays cut anywhere (even within a sample
 * or a frame), heap, direct, read-only and odd-positioned buffers, and blocks
 * far above the library's safe input size.
 */
public class FeedingTest {
  private static final byte[] MESSAGE = ascii("FEED!!");
  private static short[] token;

  @BeforeClass
  public static void encode() {
    try (TokenEncoder encoder = TokenEncoder.dsss().build()) {
      token = encoder.encode(MESSAGE).samples();
    }
  }

  private static byte[] nativeBytes(short[] pcm) {
    ByteBuffer b = ByteBuffer.allocate(2 * pcm.length).order(ByteOrder.nativeOrder());
    b.asShortBuffer().put(pcm);
    return b.array();
  }

  private interface Feeder {
    void feed(TokenDecoder decoder, short[] pcm);
  }

  private static void assertDecodes(String how, int channels, Feeder feeder) {
    short[] pcm = interleave(microphone(token, 20000, 20000, 7), channels);
    try (TokenDecoder decoder = TokenDecoder.dsss().channels(channels).build()) {
      feeder.feed(decoder, pcm);
      Token found = decoder.bestToken();
      assertNotNull(how + ": no token", found);
      assertArrayEquals(how, MESSAGE, found.bytes());
    }
  }

  @Test
  public void everySourceAndBlockSizeDecodes() {
    Object[][] cases = {
      {"short[] whole", (Feeder) (d, pcm) -> d.feed(pcm)},
      {"short[] in blocks of 997",
          (Feeder) (d, pcm) -> {
            for (int i = 0; i < pcm.length; i += 997) d.feed(pcm, i, Math.min(997, pcm.length - i));
          }},
      {"byte[] in blocks of 4097 bytes",
          (Feeder) (d, pcm) -> {
            byte[] b = nativeBytes(pcm);
            for (int i = 0; i < b.length; i += 4097) d.feed(b, i, Math.min(4097, b.length - i));
          }},
      {"byte[] and short[] alternating at odd byte counts",
          (Feeder) (d, pcm) -> {
            byte[] b = nativeBytes(pcm);
            int i = 0;
            boolean bytes = true;
            while (i < b.length) {
              if (bytes || i % 2 != 0) {
                int n = Math.min(3001, b.length - i);
                d.feed(b, i, n);
                i += n;
              } else {
                int n = Math.min(1500, (b.length - i) / 2);
                d.feed(pcm, i / 2, n);
                i += 2 * n;
              }
              bytes = !bytes;
            }
          }},
      {"heap ByteBuffer in blocks",
          (Feeder) (d, pcm) -> {
            ByteBuffer b = ByteBuffer.wrap(nativeBytes(pcm));
            while (b.hasRemaining()) {
              ByteBuffer block = b.duplicate();
              block.limit(Math.min(b.limit(), b.position() + 5000));
              d.feed(block);
              assertEquals(block.limit(), block.position());
              b.position(block.limit());
            }
          }},
      {"direct ByteBuffer at an odd position",
          (Feeder) (d, pcm) -> {
            byte[] bytes = nativeBytes(pcm);
            ByteBuffer b = ByteBuffer.allocateDirect(bytes.length + 1);
            b.position(1);
            b.put(bytes);
            b.position(1);
            d.feed(b);
            assertEquals(b.limit(), b.position());
          }},
      {"read-only direct ByteBuffer, whole",
          (Feeder) (d, pcm) -> {
            ByteBuffer b = ByteBuffer.allocateDirect(2 * pcm.length).order(ByteOrder.nativeOrder());
            b.asShortBuffer().put(pcm);
            d.feed(b.asReadOnlyBuffer());
          }},
      {"direct ByteBuffer, whole",
          (Feeder) (d, pcm) -> {
            // Big-endian order setting: the bytes are taken as native-order PCM all the same.
            ByteBuffer b = ByteBuffer.allocateDirect(2 * pcm.length);
            b.put(nativeBytes(pcm));
            b.flip();
            d.feed(b);
          }},
    };
    for (int channels : new int[] {1, 2}) {
      for (Object[] c : cases) assertDecodes(c[0] + ", " + channels + " ch", channels, (Feeder) c[1]);
    }
  }

  @Test
  public void blocksAboveTheSafeInputSizeAreSplit() throws Exception {
    // A block ten times the safe size ending with the token decodes, and the
    // library never sees a block it would have to truncate (it would warn).
    String output = runChild(FeedLargeBlock.class);
    assertTrue(output, output.startsWith("0\n"));
    assertTrue(output, output.contains("found " + new String(MESSAGE, StandardCharsets.US_ASCII)));
    assertTrue(output, !output.contains("exceeds maximum"));
  }

  /** Child process: feeds one huge block, once as short[], once as a direct buffer. */
  public static final class FeedLargeBlock {
    public static void main(String[] args) {
      encode();
      for (int round = 0; round < 2; round++) {
        try (TokenDecoder decoder = TokenDecoder.dsss().build()) {
          int before = 10 * decoder.maxSafeInputBytes() / 2;
          short[] pcm = microphone(token, before, 10000, 8);
          if (round == 0) {
            decoder.feed(pcm);
          } else {
            ByteBuffer b = ByteBuffer.allocateDirect(2 * pcm.length).order(ByteOrder.nativeOrder());
            b.asShortBuffer().put(pcm);
            decoder.feed(b);
          }
          Token found = decoder.bestToken();
          System.out.println(
              "found " + (found == null ? "nothing" : new String(found.bytes(), StandardCharsets.US_ASCII)));
        }
      }
    }
  }

  private static String runChild(Class<?> mainClass) throws Exception {
    String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
    ProcessBuilder builder =
        new ProcessBuilder(
            Arrays.asList(
                java,
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp",
                System.getProperty("java.class.path"),
                mainClass.getName()));
    builder.redirectErrorStream(true);
    Process child = builder.start();
    ByteArrayOutputStream output = new ByteArrayOutputStream();
    try (InputStream in = child.getInputStream()) {
      in.transferTo(output);
    }
    return child.waitFor() + "\n" + output.toString(StandardCharsets.UTF_8);
  }
}
