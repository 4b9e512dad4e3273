package com.velmar.android.qps.audiomodem.api;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import java.nio.charset.StandardCharsets;
import org.junit.Test;

/** The round trip of the README and of the package overview, as written there. */
public class RoundTripExampleTest {
  @Test
  public void readmeExample() {
    Token token;
    try (TokenEncoder encoder = TokenEncoder.dsss().build();
        TokenDecoder decoder = TokenDecoder.dsss().build()) {
      EncodedToken audio = encoder.encode("HELLO!".getBytes(StandardCharsets.US_ASCII));
      short[] quiet = new short[22050];  // half a second, as a microphone hears around it
      decoder.feed(quiet);
      decoder.feed(audio.samples());      // or the byte[] / ByteBuffer of a capture API
      decoder.feed(quiet);
      token = decoder.bestToken();        // "HELLO!", token.crcChecked() == true
    }
    assertNotNull(token);
    assertArrayEquals("HELLO!".getBytes(StandardCharsets.US_ASCII), token.bytes());
    assertTrue(token.crcChecked());
  }
}
