// The acoustic modem in JavaScript: token encoders and decoders (DSSS, DSSS
// behind the brisktone gate, DTMF) compiled to WebAssembly from the native
// library's sources, in the shape of its Java API. Builders start at the
// modem's defaults and check each setting as it is given; build() checks
// that the settings fit together with the native validators, whose messages
// name the setting. Every encoder and decoder holds WebAssembly memory until
// its close().
//
// The module loads its WebAssembly at import (top-level await): the SIMD
// build where the engine validates WebAssembly SIMD, the plain one (when the
// package was built with it) elsewhere.

// A module whose one function returns a v128 (i8x16.popcnt of a splat).
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0,
  253, 15, 253, 98, 11,
]);

/** True when this engine runs WebAssembly SIMD; the SIMD build is then used. */
export const simd = WebAssembly.validate(SIMD_PROBE);

async function wasmBytes(name) {
  const url = new URL(name, import.meta.url);
  if (url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

async function loadCore() {
  const name = simd ? 'ondel-core-simd' : 'ondel-core';
  let create;
  try {
    create = (await import(`./${name}.mjs`)).default;
  } catch (e) {
    if (simd) throw e;
    throw new Error('this JavaScript engine has no WebAssembly SIMD, and the package holds no plain build (ONDEL_WEB_PLAIN)');
  }
  const bytes = await wasmBytes(`${name}.wasm`);
  return create({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(bytes, imports).then((r) => done(r.instance));
      return {};
    },
  });
}

const core = await loadCore();

const MODEM_DSSS = 0;
const MODEM_DTMF = 1;
const MIN_RATE = 8000;
const MAX_RATE = 384000;

/**
 * Receiver choices beyond the standard receivers (all on by default, as in
 * the Java API); they change only how a decoder listens, never the air.
 */
export const ReceiverOption = Object.freeze({
  /** DSSS: follow a Doppler-stretched frame period (a moving phone). */
  TRACK_FRAME_PERIOD: 'track-frame-period',
  /** DSSS: symbol scores only from frames with a signal peak. */
  SELECT_SIGNAL_FRAMES: 'select-signal-frames',
  /** DTMF: tone strengths against the strongest tone's level. */
  DTMF_COMMON_TONE_LEVEL: 'dtmf-common-tone-level',
  /** DSSS with a CRC: try the likeliest symbol combinations when none passes. */
  CRC_LIST_DECODING: 'crc-list-decoding',
});
const RECEIVER_FLAGS = {
  'track-frame-period': 1,
  'select-signal-frames': 2,
  'dtmf-common-tone-level': 4,
  'crc-list-decoding': 8,
};

/** A setting that is out of range or does not fit the others. */
export class SettingError extends RangeError {
  constructor(setting, message) {
    super(message);
    this.name = 'SettingError';
    /** The builder method whose value was refused. */
    this.setting = setting;
  }
}

// The native validators name the command-line flags; here they name the
// builder methods.
const FLAG_NAMES = [
  ['--token-bytes', 'tokenBytes'],
  ['--tones-per-symbol', 'tonesPerSymbol'],
  ['--symbol-seconds', 'symbolSeconds'],
  ['--chip-samples', 'chipSamples'],
  ['--code-taps', 'codeTaps'],
  ['--carrier', 'carrier'],
  ['--tones', 'tones'],
  ['--code', 'codeNumber'],
  ['--crc', 'crcBytes'],
  ['DTMF tones', 'tones'],
];

// The message of the last native refusal, its flags renamed; the setting is
// the one the message starts with, else |fallbackSetting|.
function nativeError(fallbackSetting) {
  let message = core.UTF8ToString(core._ondel_last_error());
  let setting = fallbackSetting;
  for (const [flag, name] of FLAG_NAMES) {
    if (message.startsWith(flag) && setting === fallbackSetting) setting = name;
    message = message.split(flag).join(name);
  }
  if (message.startsWith('a token of')) setting = 'tokenBytes';
  return new SettingError(setting, message);
}

function intRange(name, value, min, max) {
  if (!Number.isInteger(value) || value < min || value > max) {
    throw new SettingError(name, `${name} must be an integer between ${min} and ${max}, got ${value}`);
  }
  return value;
}

function finite(name, value, min, max, unit = '') {
  if (typeof value !== 'number' || !(value >= min && value <= max)) {
    throw new SettingError(name, `${name} must be between ${min} and ${max}${unit}, got ${value}`);
  }
  return value;
}

function crc(value) {
  if (value !== 0 && value !== 2) {
    throw new SettingError('crcBytes', `crcBytes must be 2 or 0, got ${value}`);
  }
  return value;
}

function receiverFlags(options) {
  if (!Array.isArray(options) && !(options instanceof Set)) {
    throw new SettingError('receiverOptions', 'receiverOptions must be an array of ReceiverOption values');
  }
  let flags = 0;
  for (const o of options) {
    const flag = RECEIVER_FLAGS[o];
    if (flag === undefined) {
      throw new SettingError(
        'receiverOptions',
        `receiverOptions: unknown option ${JSON.stringify(o)}; known: ${Object.keys(RECEIVER_FLAGS).join(', ')}`,
      );
    }
    flags |= flag;
  }
  return flags;
}

function bytesOf(message) {
  if (typeof message === 'string') return new TextEncoder().encode(message);
  if (message instanceof Uint8Array) return message;
  if (Array.isArray(message) || ArrayBuffer.isView(message)) {
    const bytes = Uint8Array.from(message);
    if (bytes.some((b, i) => b !== message[i])) {
      throw new TypeError('message must hold bytes (integers 0 to 255)');
    }
    return bytes;
  }
  throw new TypeError('message must be a Uint8Array, an array of bytes or a string');
}

function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Native options built from a builder's settings, checked; the caller frees
// them.
function nativeOptions(s) {
  const o = core._ondel_options_new(s.modem);
  try {
    core._ondel_options_set_token_bytes(o, s.tokenBytes);
    core._ondel_options_set_crc_bytes(o, s.crcBytes);
    core._ondel_options_set_parity(o, s.parity ? 1 : 0);
    if (s.modem === MODEM_DSSS) {
      core._ondel_options_set_brisktone(o, s.brisktone ? 1 : 0);
      core._ondel_options_set_carrier(o, s.carrier);
      core._ondel_options_set_chip_samples(o, s.chipSamples);
      core._ondel_options_set_code_taps(o, s.codeTaps);
      core._ondel_options_set_code_number(o, s.codeNumber);
    } else {
      for (const f of s.tones) core._ondel_options_add_tone(o, f);
      core._ondel_options_set_tones_per_symbol(o, s.tonesPerSymbol);
      core._ondel_options_set_symbol_seconds(o, s.symbolSeconds);
    }
    if (!core._ondel_options_set_receiver_flags(o, s.receiverFlags)) {
      throw nativeError('receiverOptions');
    }
    if (!core._ondel_options_check(o)) throw nativeError(s.modem === MODEM_DSSS ? 'waveform' : 'tonePlan');
    return o;
  } catch (e) {
    core._ondel_options_free(o);
    throw e;
  }
}

// Settings every builder shares; each builder adds its own.
class Settings {
  constructor(modem, brisktone) {
    this._s = {
      modem,
      brisktone,
      tokenBytes: 0,
      crcBytes: 2,
      parity: false,
      carrier: 18500,
      chipSamples: 0,
      codeTaps: 7,
      codeNumber: 0,
      tones: [],
      tonesPerSymbol: 2,
      symbolSeconds: 0.05,
      // Every option, as the Java API's builders and `ondel decode` default.
      receiverFlags: Object.values(RECEIVER_FLAGS).reduce((a, b) => a | b, 0),
    };
  }

  /** Bytes per token on the air, CRC included, 1 to 64 (default 8 DSSS, 5 DTMF). */
  tokenBytes(n) {
    this._s.tokenBytes = intRange('tokenBytes', n, 1, 64);
    return this;
  }

  /** CRC bytes per token: 2 (the default) or 0 for none. */
  crcBytes(n) {
    this._s.crcBytes = crc(n);
    return this;
  }

  /** A parity symbol follows each token (default false). */
  paritySymbol(on) {
    this._s.parity = Boolean(on);
    return this;
  }
}

// The DSSS waveform's settings.
class DsssSettings extends Settings {
  /** Carrier in Hz (default 18500). */
  carrier(hz) {
    this._s.carrier = finite('carrier', hz, 1000, 96000, ' Hz');
    return this;
  }

  /** Samples per chip at the synthesis rate (default 15, 16 for brisktone). */
  chipSamples(n) {
    this._s.chipSamples = intRange('chipSamples', n, 1, 64);
    return this;
  }

  /** Length of the code register: codes of 2^n - 1 chips (default 7). */
  codeTaps(n) {
    this._s.codeTaps = intRange('codeTaps', n, 1, 32);
    return this;
  }

  /** Which code of that length (default 0). */
  codeNumber(n) {
    this._s.codeNumber = intRange('codeNumber', n, 0, 1 << 20);
    return this;
  }
}

// The DTMF tone plan's settings.
class DtmfSettings extends Settings {
  /** Tone frequencies in Hz (default: the built-in plan of 10 tones). */
  tones(frequencies) {
    if (!Array.isArray(frequencies) || frequencies.some((f) => typeof f !== 'number' || !Number.isFinite(f))) {
      throw new SettingError('tones', 'tones must be an array of frequencies in Hz');
    }
    this._s.tones = frequencies.slice();
    return this;
  }

  /** Tones sounded together in a symbol, 1 to 4 (default 2). */
  tonesPerSymbol(n) {
    this._s.tonesPerSymbol = intRange('tonesPerSymbol', n, 1, 4);
    return this;
  }

  /** Seconds of one symbol (default 0.05). */
  symbolSeconds(s) {
    this._s.symbolSeconds = finite('symbolSeconds', s, 0.01, 1, ' s');
    return this;
  }
}

function withRate(Base, rateName) {
  return class extends Base {
    /** Sample rate in Hz, 8000 to 384000 (default: the waveform's or plan's). */
    [rateName](hz) {
      this._rate = finite(rateName, hz, MIN_RATE, MAX_RATE, ' Hz');
      return this;
    }
  };
}

function defaultRate(s) {
  return s.modem === MODEM_DSSS && s.brisktone ? 48000 : 44100;
}

function checkRate(o, rate, name) {
  if (!core._ondel_options_check_rate(o, rate)) {
    core._ondel_options_free(o);
    throw nativeError(name);
  }
}

class EncoderBuilder {
  /**
   * The encoder.
   * @throws {SettingError} when the settings do not fit together
   */
  build() {
    const rate = this._rate ?? defaultRate(this._s);
    const o = nativeOptions(this._s);
    checkRate(o, rate, 'sampleRate');
    return new TokenEncoder(o, rate);
  }
}

/** DSSS encoder settings; see TokenEncoder.dsss(). */
export class DsssEncoderBuilder extends withRate(DsssSettings, 'sampleRate') {
  /**
   * 'default' (44.1 kHz synthesis) or 'brisktone', the waveform the
   * brisktone gate listens for (16 samples a chip at 48 kHz).
   */
  waveform(name) {
    if (name !== 'default' && name !== 'brisktone') {
      throw new SettingError('waveform', `waveform must be 'default' or 'brisktone', got ${name}`);
    }
    this._s.brisktone = name === 'brisktone';
    return this;
  }
}
/** DTMF encoder settings; see TokenEncoder.dtmf(). */
export class DtmfEncoderBuilder extends withRate(DtmfSettings, 'sampleRate') {}
for (const B of [DsssEncoderBuilder, DtmfEncoderBuilder]) B.prototype.build = EncoderBuilder.prototype.build;

class Closable {
  constructor(kind) {
    this._kind = kind;
  }
  _check() {
    if (this._options === 0) throw new Error(`the ${this._kind} is closed`);
  }
}

/**
 * Turns message bytes into the audio of one token, the start transition in
 * front. Make one with TokenEncoder.dsss() or .dtmf(), encode any number of
 * messages, then close() it.
 */
export class TokenEncoder extends Closable {
  /** A builder for a DSSS encoder, every setting at the modem's default. */
  static dsss() {
    return new DsssEncoderBuilder(MODEM_DSSS, false);
  }

  /** A builder for a DTMF encoder, every setting at the modem's default. */
  static dtmf() {
    return new DtmfEncoderBuilder(MODEM_DTMF, false);
  }

  /** @internal use a builder */
  constructor(options, rate) {
    super('encoder');
    this._options = options;
    /** Sample rate in Hz of the encoded audio. */
    this.sampleRate = rate;
    /** Message bytes per token (the CRC is added by the encoder). */
    this.messageBytes = core._ondel_options_message_bytes(options);
    /** Bytes per token on the air, CRC included. */
    this.tokenBytes = core._ondel_options_token_bytes(options);
    /** Seconds of one token on the air, without the start transition. */
    this.tokenSeconds = core._ondel_options_token_seconds(options);
  }

  _encode(message, pick) {
    this._check();
    const bytes = bytesOf(message);
    if (bytes.length !== this.messageBytes) {
      throw new SettingError(
        'message',
        `message must have ${this.messageBytes} bytes (${this.tokenBytes}-byte token` +
          `${this.tokenBytes > this.messageBytes ? ` with a ${this.tokenBytes - this.messageBytes}-byte CRC` : ''}), got ${bytes.length}`,
      );
    }
    const p = core._malloc(Math.max(1, bytes.length));
    let audio = 0;
    try {
      core.HEAPU8.set(bytes, p);
      audio = core._ondel_encode(this._options, p, bytes.length, this.sampleRate);
      if (audio === 0) throw nativeError('message');
      return pick(audio, core._ondel_audio_size(audio));
    } finally {
      if (audio !== 0) core._ondel_audio_free(audio);
      core._free(p);
    }
  }

  /** The token's audio at full scale 1. */
  encode(message) {
    return this._encode(message, (a, n) => {
      const out = new Float32Array(n);
      out.set(core.HEAPF32.subarray(core._ondel_audio_samples(a) >> 2, (core._ondel_audio_samples(a) >> 2) + n));
      for (let i = 0; i < n; i++) out[i] /= 32768;
      return out;
    });
  }

  /** The token's audio as 16-bit PCM (rounded and clipped as `ondel encode` writes it). */
  encodeInt16(message) {
    return this._encode(message, (a, n) => {
      const at = core._ondel_audio_pcm16(a) >> 1;
      return core.HEAP16.slice(at, at + n);
    });
  }

  /** Frees the encoder's memory; later calls throw. Closing twice is harmless. */
  close() {
    if (this._options !== 0) core._ondel_options_free(this._options);
    this._options = 0;
  }
}

class DecoderBuilder {
  /** Interleaved channels of the fed audio, 1 (the default) to 8. */
  channels(n) {
    this._channels = intRange('channels', n, 1, 8);
    return this;
  }

  /**
   * Receiver options beyond the standard receiver: ReceiverOption values
   * (default all of them; [] for the standard receiver).
   */
  receiverOptions(options) {
    this._s.receiverFlags = receiverFlags(options);
    return this;
  }

  /**
   * The decoder.
   * @throws {SettingError} when the settings do not fit together
   */
  build() {
    const rate = this._rate ?? defaultRate(this._s);
    if (this._s.brisktone && rate < 36994) {
      throw new SettingError(
        'receivedSampleRate',
        `the brisktone gate needs a receivedSampleRate of at least 36994 Hz, got ${rate}`,
      );
    }
    const o = nativeOptions(this._s);
    checkRate(o, rate, 'receivedSampleRate');
    const channels = this._channels ?? 1;
    const d = core._ondel_decoder_new(o, Math.round(rate), channels);
    const messageBytes = core._ondel_options_message_bytes(o);
    const tokenSeconds = core._ondel_options_token_seconds(o);
    const flags = this._s.receiverFlags;
    core._ondel_options_free(o);
    if (d === 0) throw nativeError('receivedSampleRate');
    return new TokenDecoder(d, Math.round(rate), channels, messageBytes, tokenSeconds, flags);
  }
}

/** DSSS decoder settings; see TokenDecoder.dsss() and .brisktone(). */
export class DsssDecoderBuilder extends withRate(DsssSettings, 'receivedSampleRate') {}
/** DTMF decoder settings; see TokenDecoder.dtmf(). */
export class DtmfDecoderBuilder extends withRate(DtmfSettings, 'receivedSampleRate') {}
for (const B of [DsssDecoderBuilder, DtmfDecoderBuilder]) {
  for (const m of ['channels', 'receiverOptions', 'build']) B.prototype[m] = DecoderBuilder.prototype[m];
}

const CRC = ['none', 'ok', 'failed'];
// Samples handed to the module per call.
const FEED_SAMPLES = 16384;

/**
 * Finds tokens in audio fed in blocks of any length (a partial frame waits
 * for the next block). Each token on the air is reported once, by the feed()
 * or finish() call that completes it, with its start in the stream, its
 * score and its CRC result. Make one with TokenDecoder.dsss(), .brisktone()
 * or .dtmf(); close() it when done.
 */
export class TokenDecoder extends Closable {
  /** A builder for a DSSS decoder, every setting at the modem's default. */
  static dsss() {
    return new DsssDecoderBuilder(MODEM_DSSS, false);
  }

  /**
   * A builder for a DSSS decoder behind the brisktone gate, which runs the
   * full decoder only once a cheap detector hears a broadcaster. Its waveform
   * is the gate's ('brisktone'); the rate must be at least 36994 Hz.
   */
  static brisktone() {
    return new DsssDecoderBuilder(MODEM_DSSS, true);
  }

  /** A builder for a DTMF decoder, every setting at the modem's default. */
  static dtmf() {
    return new DtmfDecoderBuilder(MODEM_DTMF, false);
  }

  /** @internal use a builder */
  constructor(decoder, rate, channels, messageBytes, tokenSeconds, flags) {
    super('decoder');
    this._options = decoder;
    /** Sample rate in Hz of the fed audio. */
    this.receivedSampleRate = rate;
    /** Interleaved channels of the fed audio. */
    this.channels = channels;
    /** Message bytes per token. */
    this.messageBytes = messageBytes;
    /** Seconds of one token on the air. */
    this.tokenSeconds = tokenSeconds;
    /** The receiver options the decoder was built with. */
    this.receiverOptions = Object.keys(RECEIVER_FLAGS).filter((k) => flags & RECEIVER_FLAGS[k]);
  }

  _take(count) {
    const d = this._options;
    if (count < 0) throw new RangeError(core.UTF8ToString(core._ondel_last_error()));
    const tokens = [];
    for (let i = 0; i < count; i++) {
      const at = core._ondel_token_bytes(d, i);
      const bytes = core.HEAPU8.slice(at, at + core._ondel_token_size(d, i));
      tokens.push({
        bytes,
        hex: hex(bytes),
        time: core._ondel_token_time(d, i),
        score: core._ondel_token_score(d, i),
        crc: CRC[core._ondel_token_crc(d, i)],
      });
    }
    core._ondel_decoder_clear_tokens(d);
    return tokens;
  }

  /**
   * Feeds interleaved samples: a Float32Array at full scale 1 (Web Audio's)
   * or an Int16Array of 16-bit PCM. Returns the tokens completed by it.
   * @throws {RangeError} for a sample that is not finite (the block is not taken)
   */
  feed(samples) {
    this._check();
    let scale;
    if (samples instanceof Float32Array || samples instanceof Float64Array) scale = 32768;
    else if (samples instanceof Int16Array) scale = 1;
    else throw new TypeError('samples must be a Float32Array or an Int16Array');
    if (scale !== 1) {
      // Checked whole before any part is fed, so a bad block is not taken.
      for (let i = 0; i < samples.length; i++) {
        if (!Number.isFinite(samples[i])) throw new RangeError(`sample ${i} of the block is not a finite number`);
      }
    }
    const found = [];
    let done = 0;
    do {
      const n = Math.min(FEED_SAMPLES, samples.length - done);
      const p = core._ondel_decoder_input(this._options, n);
      core.HEAPF32.set(samples.subarray(done, done + n), p >> 2);
      found.push(...this._take(core._ondel_decoder_feed(this._options, n, scale)));
      done += n;
    } while (done < samples.length);
    return found;
  }

  /** Ends the stream: the tokens still held back (a partial frame is dropped). */
  finish() {
    this._check();
    return this._take(core._ondel_decoder_finish(this._options));
  }

  /** Seconds of audio fed so far. */
  get seconds() {
    this._check();
    return core._ondel_decoder_seconds(this._options);
  }

  /** Frees the decoder's memory; later calls throw. Closing twice is harmless. */
  close() {
    if (this._options !== 0) core._ondel_decoder_free(this._options);
    this._options = 0;
  }
}

/** Bytes of the WebAssembly heap in use: what open encoders and decoders hold. */
export function memoryInUse() {
  return core._ondel_heap_used();
}
