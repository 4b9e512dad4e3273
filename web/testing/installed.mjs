// Test support: where install_package.mjs put the package, the package
// itself (imported by name from there), and the native `ondel` program.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export function installedDir() {
  const build = process.env.ONDEL_WEB_BUILD;
  if (!build) throw new Error('ONDEL_WEB_BUILD is not set (run the tests through ctest)');
  return join(build, 'installed');
}

/** The installed package's module. */
export async function ondel() {
  return import(pathToFileURL(join(installedDir(), 'use.mjs')).href);
}

/** Runs the native `ondel` with |args| and |input| on standard input; its stdout. */
export function native(args, input) {
  return execFileSync(process.env.ONDEL_PROGRAM, args, {
    input,
    maxBuffer: 64 << 20,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
}

/** Tokens `ondel decode` prints: [{time, hex, crc}]. */
export function nativeTokens(text) {
  const tokens = [];
  // "   0.505 s  token 0123456789ab  [text]  score 17.00  snr 12.3 dB  crc ok"
  for (const m of text.toString().matchAll(/^\s*([\d.]+) s\s+token (\w+)\s.*\scrc (\w+)\s*$/gm)) {
    tokens.push({ time: Number(m[1]), hex: m[2], crc: m[3] });
  }
  return tokens;
}

/** |pcm| (Int16Array) as s16le bytes. */
export function s16le(pcm) {
  return Buffer.from(pcm.buffer, pcm.byteOffset, pcm.byteLength);
}

/** s16le bytes as an Int16Array (copied, so aligned). */
export function int16(bytes) {
  const copy = Uint8Array.from(bytes);
  return new Int16Array(copy.buffer, 0, copy.length >> 1);
}

/** |audio| with |before| and |after| seconds of quiet around it. */
export function padded(audio, rate, before = 0.5, after = 1.0) {
  const out = new audio.constructor(audio.length + Math.round((before + after) * rate));
  out.set(audio, Math.round(before * rate));
  return out;
}
