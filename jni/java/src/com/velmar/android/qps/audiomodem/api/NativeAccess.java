package com.velmar.android.qps.audiomodem.api;

import com.velmar.android.qps.audiomodem.NativeEncoder;
import java.util.BitSet;

/**
 * The one lock around every native call of this package, and the bookkeeping
 * of the native slots. The natives keep process-wide state (one encoder slot,
 * one decoder registry) without any synchronisation of their own, so every
 * call into them, from any object, holds {@link #LOCK}.
 */
final class NativeAccess {
  private NativeAccess() {}

  /** Held around every native call and every change of the fields below. */
  static final Object LOCK = new Object();

  /** Registry entries the decoder natives accept (indices 0 to this - 1). */
  static final int MAX_DECODER_SLOTS = 1 << 16;

  /** Registry indices held by open decoders; freed ones are handed out again. */
  private static final BitSet usedSlots = new BitSet();

  /** The encoder whose engine occupies the single native encoder slot, if any. */
  private static TokenEncoder encoderInSlot;

  /**
   * The lowest free registry index, now marked as used. The lowest is taken so
   * that the registry, which never shrinks, stays as small as the largest
   * number of decoders open at once.
   */
  static int allocateDecoderSlot() {
    int slot = usedSlots.nextClearBit(0);
    if (slot >= MAX_DECODER_SLOTS) {
      throw new IllegalStateException(
          "all " + MAX_DECODER_SLOTS + " decoder slots are in use; close decoders that are done");
    }
    usedSlots.set(slot);
    return slot;
  }

  static void freeDecoderSlot(int slot) {
    usedSlots.clear(slot);
  }

  /** Number of registry indices held by open decoders. */
  static int decoderSlotsInUse() {
    synchronized (LOCK) {
      return usedSlots.cardinality();
    }
  }

  static boolean ownsEncoderSlot(TokenEncoder encoder) {
    return encoderInSlot == encoder;
  }

  static void setEncoderInSlot(TokenEncoder encoder) {
    encoderInSlot = encoder;
  }

  /** Empties the native encoder slot if {@code encoder} occupies it. */
  static void releaseEncoderSlot(TokenEncoder encoder) {
    if (encoderInSlot == encoder) {
      NativeEncoder.nativeRelease();
      encoderInSlot = null;
    }
  }
}
