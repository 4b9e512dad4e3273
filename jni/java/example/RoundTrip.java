// The README's round trip as a program: javac and java lines are in the
// README, and a test runs them as written.
import com.velmar.android.qps.audiomodem.api.EncodedToken;
import com.velmar.android.qps.audiomodem.api.Token;
import com.velmar.android.qps.audiomodem.api.TokenDecoder;
import com.velmar.android.qps.audiomodem.api.TokenEncoder;
import java.nio.charset.StandardCharsets;

public class RoundTrip {
  public static void main(String[] args) {
    try (TokenEncoder encoder = TokenEncoder.dsss().build();
        TokenDecoder decoder = TokenDecoder.dsss().build()) {
      EncodedToken audio = encoder.encode("HELLO!".getBytes(StandardCharsets.US_ASCII));
      short[] quiet = new short[22050];  // half a second, as a microphone hears around it
      decoder.feed(quiet);
      decoder.feed(audio.samples());
      decoder.feed(quiet);
      Token token = decoder.bestToken();
      if (token == null) {
        System.out.println("no token");
        System.exit(1);
      }
      System.out.println(new String(token.bytes(), StandardCharsets.US_ASCII)
          + (token.crcChecked() ? " (CRC checked)" : ""));
    }
  }
}
