#!/usr/bin/env node
// Speed of the WebAssembly decoders in Node.js as a ratio to the native
// decoder's, in one run, on the same audio at the same rate: `ondel decode`
// of a token stream against the package's TokenDecoder fed the same samples
// in the blocks `ondel decode` reads (0.1 s). Each side runs
// alternating (5 times); the figure is the ratio of the median real-time factors
// (1.0: as fast as native; the goal for DSSS and brisktone is 0.5 or more).
//   node web/bench.mjs [BUILD]     (BUILD default build; needs `make build`)
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const build = resolve(process.argv[2] ?? 'build');
const program = join(build, 'tools/ondel/ondel');
const packageDir = join(build, 'web/package');
if (!existsSync(program) || !existsSync(join(packageDir, 'ondel.mjs'))) {
  console.error(`bench: build ${build} first (make build): needs ${program} and ${packageDir}`);
  process.exit(1);
}
const { TokenDecoder, simd } = await import(pathToFileURL(join(packageDir, 'ondel.mjs')).href);

const RATE = 48000;
const ROUNDS = 5;
const MODEMS = [
  { name: 'dsss', flags: [], hex: '0123456789ab', decoder: () => TokenDecoder.dsss() },
  { name: 'brisktone', flags: ['--brisktone'], hex: '0123456789ab', decoder: () => TokenDecoder.brisktone() },
  { name: 'dtmf', flags: ['-m', 'dtmf'], hex: '012345', decoder: () => TokenDecoder.dtmf() },
];
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

console.log(`bench: ${simd ? 'SIMD' : 'plain'} WebAssembly in Node.js ${process.version} against native ondel, ${RATE} Hz, ${ROUNDS} rounds`);
for (const m of MODEMS) {
  // 60 tokens with 1 s between them, as a receiver hears a broadcaster: long
  // enough (about 100 s) that each run takes a good part of a second.
  const raw = execFileSync(program, ['encode', ...m.flags, '--hex', m.hex, '-r', `${RATE}`,
    '--repeat', '60', '--gap', '1', '-'], { stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 28 });
  const pcm = new Int16Array(Uint8Array.from(raw).buffer);
  const seconds = pcm.length / RATE;
  const nativeRtf = [];
  const wasmRtf = [];
  const heard = { native: 0, wasm: 0 };
  for (let round = 0; round < ROUNDS; round++) {
    if (process.stderr.isTTY) process.stderr.write(`\r${m.name}: round ${round + 1}/${ROUNDS} `);
    const run = spawnSync(program, ['decode', ...m.flags, '-r', `${RATE}`, '--no-progress', '-'],
      { input: raw, maxBuffer: 1 << 26, encoding: 'utf8' });
    const err = run.stderr;
    // The native figure as `ondel decode` reports it ("... 123.4 x real time").
    const match = /([\d.]+) x real time/.exec(err);
    nativeRtf.push(Number(match[1]));
    heard.native = Number(/(\d+) tokens? \(/.exec(err)[1]);
    const decoder = m.decoder().receivedSampleRate(RATE).build();
    const block = RATE / 10;
    const start = process.hrtime.bigint();
    let tokens = 0;
    for (let at = 0; at < pcm.length; at += block) tokens += decoder.feed(pcm.subarray(at, at + block)).length;
    tokens += decoder.finish().length;
    const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
    decoder.close();
    wasmRtf.push(seconds / elapsed);
    heard.wasm = tokens;
  }
  if (process.stderr.isTTY) process.stderr.write('\r');
  const ratio = median(wasmRtf) / median(nativeRtf);
  console.log(`${m.name.padEnd(10)} ${seconds.toFixed(1)} s of audio: native ${median(nativeRtf).toFixed(1)} x real time, ` +
    `WebAssembly ${median(wasmRtf).toFixed(1)} x real time, ratio ${ratio.toFixed(2)} ` +
    `(tokens heard: native ${heard.native}, WebAssembly ${heard.wasm})`);
}
