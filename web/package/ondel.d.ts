// Types of ondel.mjs: the acoustic modem's token encoders and decoders in
// WebAssembly. See README.md for a round trip.

/** True when this engine runs WebAssembly SIMD; the SIMD build is then used. */
export const simd: boolean;

/** Receiver choices beyond the standard receivers (all off by default). */
export const ReceiverOption: {
  readonly TRACK_FRAME_PERIOD: 'track-frame-period';
  readonly SELECT_SIGNAL_FRAMES: 'select-signal-frames';
  readonly DTMF_COMMON_TONE_LEVEL: 'dtmf-common-tone-level';
  readonly CRC_LIST_DECODING: 'crc-list-decoding';
};
export type ReceiverOptionName = (typeof ReceiverOption)[keyof typeof ReceiverOption];

/** A setting out of range or not fitting the others; `setting` names the builder method. */
export class SettingError extends RangeError {
  readonly setting: string;
}

/** A message: bytes, or a string taken as its UTF-8 bytes. */
export type Message = Uint8Array | ArrayLike<number> | string;

interface Settings<B> {
  /** Bytes per token on the air, CRC included, 1 to 64 (default 8 DSSS, 5 DTMF). */
  tokenBytes(n: number): B;
  /** CRC bytes per token: 2 (the default) or 0. */
  crcBytes(n: 0 | 2): B;
  /** A parity symbol follows each token (default false). */
  paritySymbol(on: boolean): B;
}

interface DsssSettings<B> extends Settings<B> {
  /** Carrier in Hz (default 18500). */
  carrier(hz: number): B;
  /** Samples per chip at the synthesis rate (default 15, 16 for brisktone). */
  chipSamples(n: number): B;
  /** Length of the code register: codes of 2^n - 1 chips (default 7). */
  codeTaps(n: number): B;
  /** Which code of that length (default 0). */
  codeNumber(n: number): B;
}

interface DtmfSettings<B> extends Settings<B> {
  /** Tone frequencies in Hz (default: the built-in plan). */
  tones(frequencies: number[]): B;
  /** Tones sounded together, 1 to 4 (default 2). */
  tonesPerSymbol(n: number): B;
  /** Seconds of one symbol, 0.01 to 1 (default 0.05). */
  symbolSeconds(s: number): B;
}

export interface DsssEncoderBuilder extends DsssSettings<DsssEncoderBuilder> {
  /** 'default' (44.1 kHz) or 'brisktone' (the gate's waveform, 48 kHz). */
  waveform(name: 'default' | 'brisktone'): DsssEncoderBuilder;
  /** Rate of the encoded audio in Hz (default 44100, 48000 for brisktone). */
  sampleRate(hz: number): DsssEncoderBuilder;
  /** @throws {SettingError} */
  build(): TokenEncoder;
}

export interface DtmfEncoderBuilder extends DtmfSettings<DtmfEncoderBuilder> {
  /** Rate of the encoded audio in Hz (default 44100). */
  sampleRate(hz: number): DtmfEncoderBuilder;
  /** @throws {SettingError} */
  build(): TokenEncoder;
}

interface DecoderSettings<B> {
  /** Rate of the fed audio in Hz (default 44100, 48000 for brisktone). */
  receivedSampleRate(hz: number): B;
  /** Interleaved channels of the fed audio, 1 (the default) to 8. */
  channels(n: number): B;
  /** Receiver options beyond the standard receiver (default all; [] for the standard receiver). */
  receiverOptions(options: Iterable<ReceiverOptionName>): B;
  /** @throws {SettingError} */
  build(): TokenDecoder;
}

export interface DsssDecoderBuilder
  extends DsssSettings<DsssDecoderBuilder>, DecoderSettings<DsssDecoderBuilder> {}
export interface DtmfDecoderBuilder
  extends DtmfSettings<DtmfDecoderBuilder>, DecoderSettings<DtmfDecoderBuilder> {}

/** Message bytes to the audio of one token, the start transition in front. */
export class TokenEncoder {
  static dsss(): DsssEncoderBuilder;
  static dtmf(): DtmfEncoderBuilder;
  private constructor();
  /** Rate in Hz of the encoded audio. */
  readonly sampleRate: number;
  /** Message bytes per token (the CRC is added). */
  readonly messageBytes: number;
  /** Bytes per token on the air, CRC included. */
  readonly tokenBytes: number;
  /** Seconds of one token, without the start transition. */
  readonly tokenSeconds: number;
  /** The token's audio at full scale 1. @throws {SettingError} for a message of another length */
  encode(message: Message): Float32Array;
  /** The token's audio as 16-bit PCM. */
  encodeInt16(message: Message): Int16Array;
  /** Frees the encoder's memory; later calls throw. */
  close(): void;
}

/** A token heard, reported once. */
export interface Token {
  /** The message bytes, without the CRC. */
  bytes: Uint8Array;
  /** The same in hexadecimal. */
  hex: string;
  /** Start of the token in the fed stream, seconds. */
  time: number;
  /** The decoder's score of the token (higher is surer). */
  score: number;
  /** 'ok' or 'failed' with a CRC, 'none' without one. */
  crc: 'ok' | 'failed' | 'none';
}

/** Finds tokens in audio fed in blocks of any length. */
export class TokenDecoder {
  static dsss(): DsssDecoderBuilder;
  /** DSSS behind the brisktone gate; needs at least 36994 Hz. */
  static brisktone(): DsssDecoderBuilder;
  static dtmf(): DtmfDecoderBuilder;
  private constructor();
  readonly receivedSampleRate: number;
  readonly channels: number;
  readonly messageBytes: number;
  readonly tokenSeconds: number;
  readonly receiverOptions: ReceiverOptionName[];
  /** Seconds of audio fed so far. */
  readonly seconds: number;
  /**
   * Feeds interleaved samples (Float32Array at full scale 1, or 16-bit PCM);
   * returns the tokens this block completed.
   */
  feed(samples: Float32Array | Int16Array): Token[];
  /** Ends the stream: the tokens still held back. */
  finish(): Token[];
  /** Frees the decoder's memory; later calls throw. */
  close(): void;
}

/** Bytes of the WebAssembly heap in use. */
export function memoryInUse(): number;
