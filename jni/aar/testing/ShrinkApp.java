import com.velmar.android.qps.audiomodem.api.EncodedToken;
import com.velmar.android.qps.audiomodem.api.Token;
import com.velmar.android.qps.audiomodem.api.TokenDecoder;
import com.velmar.android.qps.audiomodem.api.TokenEncoder;
import java.nio.charset.StandardCharsets;

/**
 * A tiny app over the token API, shrunk with the library's consumer rules as
 * an app's release build is: a DSSS and a DTMF round trip through the
 * natives, so that every native and every record they fill is used.
 */
public final class ShrinkApp {
  public static void main(String[] args) {
    String dsss = roundTrip(TokenEncoder.dsss().build(), TokenDecoder.dsss().build(), "SHRUNK");
    String dtmf = roundTrip(TokenEncoder.dtmf().build(), TokenDecoder.dtmf().build(), "DTM");
    if (!"SHRUNK".equals(dsss) || !"DTM".equals(dtmf)) {
      System.out.println("shrink app: round trips gave " + dsss + " and " + dtmf);
      System.exit(1);
    }
    System.out.println("shrink app: DSSS and DTMF tokens through the natives");
  }

  private static String roundTrip(TokenEncoder encoder, TokenDecoder decoder, String message) {
    try (TokenEncoder e = encoder;
        TokenDecoder d = decoder) {
      EncodedToken audio = e.encode(message.getBytes(StandardCharsets.US_ASCII));
      short[] quiet = new short[(int) (e.sampleRate() / 2)];
      d.feed(quiet);
      d.feed(audio.samples());
      d.feed(quiet);
      d.detectBroadcaster();
      Token token = d.bestToken();
      return token == null ? null : new String(token.bytes(), StandardCharsets.US_ASCII);
    }
  }
}
