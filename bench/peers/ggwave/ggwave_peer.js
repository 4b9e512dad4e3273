// ggwave (its npm package) as a peer for compare.sh:
//   node ggwave_peer.js encode PROTOCOL TEXT out.wav   (48 kHz float WAV; the
//     library itself prints a line on standard output)
//   node ggwave_peer.js decode PROTOCOL in.wav         (prints each decoded text)
// PROTOCOL is audible-fast, audible-normal, ultrasound-fast, ...
'use strict';
const fs = require('fs');
const factory = require('ggwave');

function protocolId(ggwave, name) {
  const key = 'GGWAVE_PROTOCOL_' + name.toUpperCase().replace(/-/g, '_');
  const id = ggwave.ProtocolId[key];
  if (id === undefined) throw new Error('unknown protocol ' + name);
  return id;
}

// Mono float or 16-bit PCM samples of a WAV file, as floats.
function readWav(path) {
  const b = fs.readFileSync(path);
  if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE') {
    throw new Error(path + ': not a WAV file');
  }
  let format = 0, bits = 0, rate = 0, channels = 0, at = 12;
  while (at + 8 <= b.length) {
    const id = b.toString('ascii', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      format = b.readUInt16LE(at + 8);
      channels = b.readUInt16LE(at + 10);
      rate = b.readUInt32LE(at + 12);
      bits = b.readUInt16LE(at + 22);
      if (format === 0xfffe) format = b.readUInt16LE(at + 32);
    } else if (id === 'data') {
      const n = Math.floor(Math.min(size, b.length - at - 8) / (bits / 8) / channels);
      const out = new Float32Array(n);
      for (let i = 0; i < n; i++) {
        const p = at + 8 + i * channels * (bits / 8);
        out[i] = format === 3 ? b.readFloatLE(p) : b.readInt16LE(p) / 32768;
      }
      return { rate, samples: out };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(path + ': no data chunk');
}

function writeWav(path, rate, samples) {
  const b = Buffer.alloc(44 + samples.length * 4);
  b.write('RIFF', 0, 'ascii');
  b.writeUInt32LE(36 + samples.length * 4, 4);
  b.write('WAVEfmt ', 8, 'ascii');
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(3, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 4, 28);
  b.writeUInt16LE(4, 32);
  b.writeUInt16LE(32, 34);
  b.write('data', 36, 'ascii');
  b.writeUInt32LE(samples.length * 4, 40);
  for (let i = 0; i < samples.length; i++) b.writeFloatLE(samples[i], 44 + 4 * i);
  fs.writeFileSync(path, b);
}

factory().then((ggwave) => {
  ggwave.disableLog();
  const [command, protocol, arg, out] = process.argv.slice(2);
  const parameters = ggwave.getDefaultParameters();
  parameters.sampleFormatInp = ggwave.SampleFormat.GGWAVE_SAMPLE_FORMAT_F32;
  parameters.sampleFormatOut = ggwave.SampleFormat.GGWAVE_SAMPLE_FORMAT_F32;
  if (command === 'encode') {
    const instance = ggwave.init(parameters);
    const waveform = ggwave.encode(instance, arg, protocolId(ggwave, protocol), 25);
    const samples = new Float32Array(waveform.buffer.slice(waveform.byteOffset,
                                                           waveform.byteOffset + waveform.byteLength));
    writeWav(out, parameters.sampleRateOut, samples);
  } else if (command === 'decode') {
    const wav = readWav(arg);
    parameters.sampleRateInp = wav.rate;
    const instance = ggwave.init(parameters);
    const frame = parameters.samplesPerFrame * 4;
    const bytes = new Int8Array(wav.samples.buffer);
    for (let at = 0; at < bytes.length; at += frame) {
      const res = ggwave.decode(instance, bytes.subarray(at, Math.min(bytes.length, at + frame)));
      if (res && res.length > 0) process.stdout.write(Buffer.from(res).toString('latin1') + '\n');
    }
  } else {
    process.stderr.write('usage: ggwave_peer.js encode|decode PROTOCOL ...\n');
    process.exit(2);
  }
});
