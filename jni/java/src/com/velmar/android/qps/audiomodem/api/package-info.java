/**
 * Tokens over audio: encoders and decoders for the DSSS, brisktone-gated and
 * DTMF modems of libondel, with the modem's defaults, checked settings,
 * owned native resources and safe use from several threads.
 *
 * <p>A round trip with every default (a 6-byte message plus a 2-byte CRC on
 * the default DSSS waveform at 44.1 kHz):
 *
 * <pre>{@code
 * try (TokenEncoder encoder = TokenEncoder.dsss().build();
 *     TokenDecoder decoder = TokenDecoder.dsss().build()) {
 *   EncodedToken audio = encoder.encode("HELLO!".getBytes(StandardCharsets.US_ASCII));
 *   short[] quiet = new short[22050];  // half a second, as a microphone hears around it
 *   decoder.feed(quiet);
 *   decoder.feed(audio.samples());      // or the byte[] / ByteBuffer of a capture API
 *   decoder.feed(quiet);
 *   Token token = decoder.bestToken();  // null until a whole token has been heard
 *   // token.bytes() is "HELLO!", token.crcChecked() is true
 * }
 * }</pre>
 *
 * <p>Both ends must agree on the modulation: share one {@link
 * com.velmar.android.qps.audiomodem.api.DsssWaveform} or {@link
 * com.velmar.android.qps.audiomodem.api.DtmfTonePlan} and the same token
 * length, CRC and parity settings between the encoder and decoder builders.
 * Every builder checks its settings and throws {@link
 * java.lang.IllegalArgumentException} with the reason before the library
 * sees them, so settings the library would reject by ending the process never
 * reach it.
 *
 * <p>Encoders and decoders own their place in the library and free it on
 * {@code close()}; closing twice is harmless and a closed object throws
 * {@link java.lang.IllegalStateException}. All native calls of this package
 * hold one lock, so different objects may be used from different threads
 * freely; {@link com.velmar.android.qps.audiomodem.api.TokenDecoder} states
 * what holds for one object used from two threads.
 *
 * <p>This package uses the natives of {@code NativeEncoder} and {@code
 * NativeDecoder} in {@code com.velmar.android.qps.audiomodem}; an application
 * should not call those natives directly while it uses this package, since
 * both would share the library's one encoder and its decoder slots.
 */
package com.velmar.android.qps.audiomodem.api;
