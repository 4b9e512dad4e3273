package com.velmar.android.qps.audiomodem.api;

import com.velmar.android.qps.audiomodem.NativeDecoder;
import java.util.Set;

/**
 * Receiver choices beyond the standard receivers, for {@link
 * TokenDecoder.DsssBuilder#receiverOptions(Set)} and {@link
 * TokenDecoder.DtmfBuilder#receiverOptions(Set)}. The builders turn all of
 * them on by default (an empty set is the standard receiver); they change
 * only how a decoder listens, never the audio on the air, so every encoder
 * is received with or without them. Each decoder uses the ones that apply
 * to its modem and ignores the others.
 */
public enum ReceiverOption {
  /**
   * DSSS: follows a frame period that Doppler time-scaling has stretched or
   * shrunk, for a phone moving at up to 1.2 m/s (behind the brisktone gate
   * only as far as the gate's detector hears the broadcaster). Costs about
   * twice the DSSS decoding time with a query every 0.5 s, up to six times
   * with one every 0.1 s.
   */
  TRACK_FRAME_PERIOD(NativeDecoder.RECEIVER_TRACK_FRAME_PERIOD),
  /**
   * DSSS: takes symbol scores only from the frames that carry the signal, so
   * noise-only frames at a token's edges do not blur them.
   */
  SELECT_SIGNAL_FRAMES(NativeDecoder.RECEIVER_SELECT_SIGNAL_FRAMES),
  /**
   * DTMF: judges every tone against the strongest tone's level, so speech
   * below the token does not pass for a sounding tone. Less robust to a
   * strongly uneven speaker response.
   */
  DTMF_COMMON_TONE_LEVEL(NativeDecoder.RECEIVER_DTMF_COMMON_TONE_LEVEL),
  /**
   * DSSS with two check bytes: when no candidate passes its CRC, the
   * likeliest few symbol alternatives of the token are checked too, for a
   * single token in strong noise. Costs nothing until every candidate fails.
   */
  CRC_LIST_DECODING(NativeDecoder.RECEIVER_CRC_LIST_DECODING);

  /** The flag of the decoder natives ({@code NativeDecoder.RECEIVER_*}). */
  final int flag;

  ReceiverOption(int flag) {
    this.flag = flag;
  }

  /** The native flags of {@code options}: 0 for none. */
  static int flags(Set<ReceiverOption> options) {
    int flags = 0;
    for (ReceiverOption o : options) flags |= o.flag;
    return flags;
  }
}
