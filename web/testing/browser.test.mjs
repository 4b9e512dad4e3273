// The page in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core, with a token file as its fake microphone. The page's live
// receiver must list that token; the token the page sends is captured from
// Web Audio and decoded by the native `ondel`. A screenshot of the page
// after it heard the token is kept in the build folder.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { createRequire } from 'node:module';
import { startServer } from '../serve.mjs';
import { native, nativeTokens, s16le } from './installed.mjs';

// puppeteer-core from the build's test dependencies (NODE_PATH).
const puppeteer = createRequire(join(process.env.NODE_PATH ?? '', 'x'))('puppeteer-core');
const build = process.env.ONDEL_WEB_BUILD;

test('the page hears a token from its microphone and sends one the native decoder hears', async (t) => {
  const work = mkdtempSync(join(tmpdir(), 'ondel-browser-'));
  let server = null;
  let browser = null;
  // In this order: Chromium writes its profile until it has quit.
  t.after(async () => {
    if (browser) await browser.close();
    if (server) server.close();
    rmSync(work, { recursive: true, force: true });
  });
  // The fake capture device delivers 44.1 kHz: a 16-bit 44.1 kHz file. It
  // loops, so a token that passed before the page was listening (a loaded
  // machine may take seconds to get there) comes again 4 s later.
  const heardHex = 'a1b2c3d4e5f6';
  const wav = join(work, 'token.wav');
  native(['encode', '--hex', heardHex, '--silence', '1.5', '-r', '44100', wav]);

  server = await startServer({ port: 0, packageDir: join(build, 'package') });
  const args = [
    // No GPU, and no /dev/shm needed (a chroot or container may lack one).
    '--disable-gpu', '--disable-dev-shm-usage', '--autoplay-policy=no-user-gesture-required',
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${wav}`,
  ];
  // Chromium's sandbox refuses to start as root.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: process.env.ONDEL_CHROMIUM, args, headless: true,
    userDataDir: join(work, 'profile'),
  });
  const page = await browser.newPage();
  const log = [];
  page.on('console', (m) => log.push(m.text()));
  page.on('pageerror', (e) => log.push(String(e)));
  await page.setViewport({ width: 900, height: 720 });
  const { port } = server.address();
  await page.goto(`http://127.0.0.1:${port}/?modem=dsss&listen=1&capture=1`, { waitUntil: 'load' });

  try {
    await page.waitForFunction((hex) => window.ondelPage?.heard.some((t) => t.hex === hex),
      { timeout: 60000, polling: 200 }, heardHex);
  } catch (e) {
    const state = await page.evaluate(() => JSON.stringify(window.ondelPage ?? null));
    throw new Error(`the page listed no ${heardHex}: ${state}; console: ${log.join(' | ')}`);
  }
  // Every token that passed its CRC is the file's, each listed once per
  // loop (one the capture caught only in part may be listed as failed).
  const heard = (await page.evaluate(() => window.ondelPage.heard)).filter((t) => t.crc === 'ok');
  assert.deepEqual(heard.map((t) => t.hex), heard.map(() => heardHex));
  for (let i = 1; i < heard.length; i++) assert.ok(heard[i].time - heard[i - 1].time > 3, 'a token listed twice');
  await new Promise((r) => setTimeout(r, 500));  // a few spectrogram columns more
  await page.screenshot({ path: join(build, 'browser-test.png') });

  // The page's own token, as Web Audio rendered it, decoded natively at the
  // context's rate.
  const sentHex = '0badc0ffee42';
  await page.evaluate((hex) => window.ondelPage.send(hex), sentHex);
  await page.waitForFunction(() => window.ondelPage.sent.length > 0, { timeout: 20000, polling: 200 });
  const sent = await page.evaluate(() => {
    const { rate, samples } = window.ondelPage.sent[0];
    return { rate, samples: Array.from(samples, (v) => Math.max(-32768, Math.min(32767, Math.round(v * 32768)))) };
  });
  const pcm = Int16Array.from([...new Array(Math.round(0.5 * sent.rate)).fill(0), ...sent.samples,
    ...new Array(sent.rate).fill(0)]);
  const tokens = nativeTokens(native(['decode', '-r', `${sent.rate}`, '--no-progress', '-'], s16le(pcm)));
  assert.deepEqual(tokens.map((t) => [t.hex, t.crc]), [[sentHex, 'ok']], `sent at ${sent.rate} Hz`);
  assert.deepEqual(await page.evaluate(() => window.ondelPage.errors), []);
});
