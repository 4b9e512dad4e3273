package com.velmar.android.qps.audiomodem.api;

/** Argument checks with messages that name the option and the value given. */
final class Checks {
  private Checks() {}

  /** Lowest and highest audio rate the builders accept, in Hz. */
  static final float MIN_RATE = 8000.0f;

  static final float MAX_RATE = 384000.0f;

  static int intRange(String name, int value, int min, int max) {
    if (value < min || value > max) {
      throw new IllegalArgumentException(
          name + " must be between " + min + " and " + max + ", got " + value);
    }
    return value;
  }

  static float floatRange(String name, float value, float min, float max, String unit) {
    if (!(value >= min && value <= max)) {
      throw new IllegalArgumentException(
          name + " must be between " + min + " and " + max + unit + ", got " + value);
    }
    return value;
  }

  static float rate(String name, float value) {
    return floatRange(name, value, MIN_RATE, MAX_RATE, " Hz");
  }

  static float nonNegative(String name, float value) {
    if (!(value >= 0.0f) || Float.isInfinite(value)) {
      throw new IllegalArgumentException(name + " must be finite and not negative, got " + value);
    }
    return value;
  }

  static void state(boolean condition, String message) {
    if (!condition) throw new IllegalArgumentException(message);
  }
}
