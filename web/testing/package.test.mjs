// The npm package as a Node.js user meets it: installed from its tarball,
// imported by name, each modem round-tripped, its audio and tokens checked
// against the native `ondel` built from the same sources.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { int16, native, nativeTokens, ondel, padded, s16le } from './installed.mjs';

const { TokenEncoder, TokenDecoder, ReceiverOption, SettingError, memoryInUse, simd } = await ondel();

// One row per modem: the builders and the `ondel` flags of the same modem.
const MODEMS = [
  { name: 'dsss', enc: () => TokenEncoder.dsss(), dec: () => TokenDecoder.dsss(), flags: [], rate: 44100,
    message: [0x01, 0x23, 0x45, 0x67, 0x89, 0xab] },
  { name: 'brisktone', enc: () => TokenEncoder.dsss().waveform('brisktone'), dec: () => TokenDecoder.brisktone(),
    flags: ['--brisktone'], rate: 48000, message: [0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54] },
  { name: 'dtmf', enc: () => TokenEncoder.dtmf(), dec: () => TokenDecoder.dtmf(), flags: ['-m', 'dtmf'], rate: 44100,
    message: [0xc0, 0xff, 0xee] },
];
const hex = (m) => m.map((b) => b.toString(16).padStart(2, '0')).join('');

function decodeAll(decoder, samples) {
  return [...decoder.feed(samples), ...decoder.finish()];
}

test(`the ${simd ? 'SIMD' : 'plain'} build round-trips every modem, fed Float32 and Int16`, () => {
  for (const m of MODEMS) {
    const encoder = m.enc().build();
    assert.equal(encoder.sampleRate, m.rate, m.name);
    for (const [kind, audio] of [['float', encoder.encode(m.message)], ['int16', encoder.encodeInt16(m.message)]]) {
      const decoder = m.dec().build();
      const tokens = decodeAll(decoder, padded(audio, m.rate));
      assert.deepEqual(tokens.map((t) => [t.hex, t.crc]), [[hex(m.message), 'ok']], `${m.name} ${kind}`);
      assert.ok(Math.abs(tokens[0].time - 0.5) < 0.02, `${m.name} ${kind}: start ${tokens[0].time} s`);
      assert.ok(tokens[0].score > 0);
      decoder.close();
    }
    encoder.close();
  }
});

test('DTMF PCM is bit for bit the native encoder\'s, at its own rate and resampled', () => {
  for (const rate of [44100, 48000]) {
    const message = [0x5a, 0xa5, 0x3c];
    const encoder = TokenEncoder.dtmf().sampleRate(rate).build();
    const wasm = encoder.encodeInt16(message);
    encoder.close();
    const pcm = int16(native(['encode', '-m', 'dtmf', '--hex', hex(message), '--silence', '0', '-r', `${rate}`, '-']));
    assert.equal(wasm.length, pcm.length, `${rate} Hz`);
    assert.ok(wasm.every((v, i) => v === pcm[i]), `${rate} Hz: samples differ`);
  }
});

test('DSSS tokens decode both ways between the native build and WebAssembly', () => {
  for (const m of MODEMS) {
    // Native audio heard by WebAssembly as by the native decoder.
    const audio = int16(native(['encode', ...m.flags, '--hex', hex(m.message), '--repeat', '2', '-']));
    const decoder = m.dec().build();
    const heard = decodeAll(decoder, audio);
    decoder.close();
    const nativeHeard = nativeTokens(native(['decode', ...m.flags, '-r', `${m.rate}`, '--no-progress', '-'], s16le(audio)));
    assert.deepEqual(heard.map((t) => [t.hex, t.crc]), nativeHeard.map((t) => [t.hex, t.crc]), `${m.name}: wasm and native`);
    heard.forEach((t, i) => assert.ok(Math.abs(t.time - nativeHeard[i].time) < 0.002, `${m.name}: token ${i} times`));
    if (m.name !== 'dtmf') {
      // (The DTMF decoder folds a repetition 1 s later into the first one.)
      assert.deepEqual(heard.map((t) => [t.hex, t.crc]), [[hex(m.message), 'ok'], [hex(m.message), 'ok']],
        `${m.name}: native -> wasm`);
    }
    // WebAssembly audio heard by the native decoder, at the same times.
    const encoder = m.enc().build();
    const own = padded(encoder.encodeInt16(m.message), m.rate);
    encoder.close();
    const out = native(['decode', ...m.flags, '-r', `${m.rate}`, '--no-progress', '-'], s16le(own));
    const tokens = nativeTokens(out);
    assert.deepEqual(tokens.map((t) => [t.hex, t.crc]), [[hex(m.message), 'ok']], `${m.name}: wasm -> native`);
    const mine = decodeAll(m.dec().build(), own);
    assert.ok(Math.abs(tokens[0].time - mine[0].time) < 0.002, `${m.name}: ${tokens[0].time} vs ${mine[0].time}`);
  }
});

test('any block size, and frames split across blocks, give the one-shot tokens', () => {
  const encoder = TokenEncoder.dsss().build();
  const mono = padded(encoder.encode([9, 8, 7, 6, 5, 4]), 44100);
  encoder.close();
  const stereo = new Float32Array(2 * mono.length);
  for (let i = 0; i < mono.length; i++) stereo[2 * i] = stereo[2 * i + 1] = 0.5 * mono[i];
  for (const [channels, audio] of [[1, mono], [2, stereo]]) {
    const oneShot = decodeAll(TokenDecoder.dsss().channels(channels).build(), audio);
    assert.equal(oneShot.length, 1);
    // Fixed odd sizes, Web Audio's 128 frames, and seeded random sizes.
    let seed = 12345;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648), 1 + (seed % 9000));
    for (const size of [1, 3, 128 * channels, 4097, 100003, random]) {
      const decoder = TokenDecoder.dsss().channels(channels).build();
      const tokens = [];
      for (let at = 0; at < audio.length; ) {
        const n = typeof size === 'function' ? size() : size;
        tokens.push(...decoder.feed(audio.subarray(at, at + n)));
        at += n;
      }
      tokens.push(...decoder.finish());
      decoder.close();
      // Scores may differ in the last digits (the engine sums its blocks in
      // another order); tokens, times and CRCs may not.
      const what = `${channels} channels, blocks of ${typeof size === 'function' ? 'random size' : size}`;
      assert.deepEqual(tokens.map(({ score, ...t }) => t), oneShot.map(({ score, ...t }) => t), what);
      tokens.forEach((t, i) => assert.ok(Math.abs(t.score - oneShot[i].score) < 1e-4 * oneShot[i].score, what));
    }
  }
});

test('bad settings throw SettingErrors that name the setting', () => {
  const cases = [
    [() => TokenEncoder.dsss().tokenBytes(0), 'tokenBytes', /tokenBytes must be an integer between 1 and 64, got 0/],
    [() => TokenDecoder.dtmf().crcBytes(1), 'crcBytes', /crcBytes must be 2 or 0, got 1/],
    [() => TokenDecoder.dsss().channels(9), 'channels', /channels must be an integer between 1 and 8/],
    [() => TokenEncoder.dsss().sampleRate(1000), 'sampleRate', /between 8000 and 384000 Hz/],
    [() => TokenDecoder.dsss().receiverOptions(['louder']), 'receiverOptions', /unknown option "louder"/],
    // Checks of the native validators, their flags renamed.
    [() => TokenEncoder.dsss().codeTaps(30).build(), 'codeTaps', /^codeTaps must be \d+ to \d+, not 30$/],
    [() => TokenDecoder.dsss().codeNumber(5000).build(), 'codeNumber', /^codeNumber must be 0 to \d+ for 7 taps/],
    [() => TokenEncoder.dsss().chipSamples(2).build(), 'chipSamples', /^chipSamples must be 4 to 64 and a multiple of \d, not 2$/],
    [() => TokenEncoder.dsss().carrier(30000).build(), 'carrier', /^carrier 30000 Hz does not fit/],
    [() => TokenEncoder.dtmf().tonesPerSymbol(3).tones([1000, 1200, 1400]).build(), 'tones', /^tones needs more than tonesPerSymbol/],
    [() => TokenEncoder.dtmf().tokenBytes(2).build(), 'tokenBytes', /no room for a message beside 2 CRC bytes/],
    [() => TokenEncoder.dsss().sampleRate(22050).build(), 'sampleRate', /^unsupported sample rate 22050 Hz for dsss.*rates that work: 44100/],
    [() => TokenDecoder.dsss().receivedSampleRate(32000).build(), 'receivedSampleRate', /^unsupported sample rate 32000 Hz for dsss/],
    [() => TokenDecoder.brisktone().receivedSampleRate(32000).build(), 'receivedSampleRate', /brisktone gate needs a receivedSampleRate of at least 36994 Hz, got 32000/],
    [() => TokenEncoder.dsss().build().encode([1, 2]), 'message', /^message must have 6 bytes \(8-byte token with a 2-byte CRC\), got 2$/],
  ];
  for (const [make, setting, message] of cases) {
    assert.throws(make, (e) => e instanceof SettingError && e instanceof RangeError && e.setting === setting && message.test(e.message),
      `${setting}: ${message}`);
  }
  // Not settings, but refused all the same, and nothing is taken.
  const decoder = TokenDecoder.dsss().build();
  assert.throws(() => decoder.feed(Float32Array.of(0, NaN)), /sample 1 of the block is not a finite number/);
  const long = new Float32Array(50000);
  long[40000] = Infinity;  // beyond the first part handed to the module
  assert.throws(() => decoder.feed(long), /sample 40000 of the block is not a finite number/);
  assert.throws(() => decoder.feed([0, 1]), TypeError);
  assert.equal(decoder.seconds, 0);
  decoder.close();
  decoder.close();
  assert.throws(() => decoder.feed(new Float32Array(4)), /the decoder is closed/);
  // Receiver options are kept and reported.
  const tracked = TokenDecoder.dsss().receiverOptions([ReceiverOption.TRACK_FRAME_PERIOD, ReceiverOption.CRC_LIST_DECODING]).build();
  assert.deepEqual(tracked.receiverOptions, ['track-frame-period', 'crc-list-decoding']);
  tracked.close();
  // By default every option, as the Java API's builders; [] is the standard receiver.
  const byDefault = TokenDecoder.dtmf().build();
  assert.deepEqual(byDefault.receiverOptions, Object.values(ReceiverOption));
  byDefault.close();
  const standard = TokenDecoder.dsss().receiverOptions([]).build();
  assert.deepEqual(standard.receiverOptions, []);
  standard.close();
});

test('1000 encoders and decoders made and closed leave the heap as it was', () => {
  const block = new Float32Array(4410);
  const round = (n) => {
    for (let i = 0; i < n; i++) {
      const encoder = (i % 2 ? TokenEncoder.dtmf() : TokenEncoder.dsss()).build();
      const decoder = [TokenDecoder.dsss(), TokenDecoder.brisktone(), TokenDecoder.dtmf()][i % 3].build();
      decoder.feed(block);
      encoder.encode(new Uint8Array(encoder.messageBytes));
      decoder.close();
      encoder.close();
    }
  };
  round(10);
  const before = memoryInUse();
  round(1000);
  assert.ok(memoryInUse() <= before, `heap in use ${before} -> ${memoryInUse()} bytes`);
});
