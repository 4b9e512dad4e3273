// The page: sends a token through Web Audio and lists the tokens the
// microphone hears, with a level meter and a spectrogram of 16-21 kHz.
// The decoder runs on this thread, fed by the 'ondel-receiver' worklet;
// both run at the AudioContext's own rate, whatever the hardware's is.
// URL options (for tests and links): ?modem=dsss|brisktone|dtmf,
// ?listen=1 starts listening at once, ?capture=1 keeps what Send played.
import { TokenDecoder, TokenEncoder } from 'ondel-modem';

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
const BAND = [16000, 21000];

// What the page has done, for people and for tests.
const page = { heard: [], sent: [], rate: 0, listening: false, errors: [] };
window.ondelPage = page;

let context = null;
let decoder = null;
let analyser = null;

function status(text) {
  $('status').textContent = text;
}

function fail(e) {
  page.errors.push(String(e.message || e));
  status(`Error: ${e.message || e}`);
}

function encoderFor(modem, rate) {
  const b = modem === 'dtmf' ? TokenEncoder.dtmf() : TokenEncoder.dsss();
  if (modem === 'brisktone') b.waveform('brisktone');
  return b.sampleRate(rate).build();
}

function decoderFor(modem, rate) {
  const b = { dsss: TokenDecoder.dsss, brisktone: TokenDecoder.brisktone, dtmf: TokenDecoder.dtmf }[modem]();
  return b.receivedSampleRate(rate).build();
}

function randomMessage(modem) {
  const encoder = encoderFor(modem, 48000);
  const bytes = crypto.getRandomValues(new Uint8Array(encoder.messageBytes));
  encoder.close();
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function parseHex(text, length) {
  const clean = text.trim().toLowerCase();
  if (!/^([0-9a-f]{2})*$/.test(clean) || clean.length !== 2 * length) {
    throw new Error(`the message must be ${length} bytes in hexadecimal (${2 * length} digits)`);
  }
  return Uint8Array.from(clean.match(/../g) ?? [], (h) => parseInt(h, 16));
}

async function audioContext() {
  if (!context) {
    context = new AudioContext();  // the device's own rate
    page.rate = context.sampleRate;
    await context.audioWorklet.addModule('./ondel/receiver-worklet.js');
  }
  if (context.state !== 'running') await context.resume();
  return context;
}

function show(token) {
  const row = document.createElement('tr');
  if (token.crc === 'failed') row.className = 'failed';
  for (const text of [new Date().toLocaleTimeString(), token.hex, token.crc, token.score.toFixed(1), `${token.time.toFixed(3)} s`]) {
    const cell = document.createElement('td');
    cell.textContent = text;
    row.append(cell);
  }
  $('heard').prepend(row);
}

async function listen() {
  const ctx = await audioContext();
  // Another modem: a new decoder on the same capture.
  if (decoder) decoder.close();
  decoder = decoderFor($('modem').value, ctx.sampleRate);
  if (page.listening) {
    status(`Listening at ${ctx.sampleRate} Hz (${$('modem').value}).`);
    return;
  }
  // Voice processing off: echo cancellation, noise suppression and gain
  // control all remove or distort near-ultrasound.
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 },
  });
  const source = ctx.createMediaStreamSource(stream);
  const receiver = new AudioWorkletNode(ctx, 'ondel-receiver', { processorOptions: { channels: 1 } });
  receiver.port.onmessage = (e) => {
    const level = e.data.level > 0 ? 20 * Math.log10(e.data.level) : -Infinity;
    $('level').textContent = Number.isFinite(level) ? level.toFixed(1) : '-inf';
    $('meter').firstElementChild.style.width = `${Math.max(0, Math.min(100, (level + 90) / 0.9))}%`;
    try {
      for (const token of decoder.feed(e.data.samples)) {
        page.heard.push({ hex: token.hex, crc: token.crc, score: token.score, time: token.time });
        show(token);
      }
    } catch (err) {
      fail(err);
    }
  };
  analyser = ctx.createAnalyser();
  analyser.fftSize = 4096;
  analyser.smoothingTimeConstant = 0;
  source.connect(receiver);
  source.connect(analyser);
  // A worklet node runs only while it reaches the destination; silently.
  const mute = ctx.createGain();
  mute.gain.value = 0;
  receiver.connect(mute).connect(ctx.destination);
  page.listening = true;
  status(`Listening at ${ctx.sampleRate} Hz (${$('modem').value}).`);
  requestAnimationFrame(draw);
}

async function send() {
  const ctx = await audioContext();
  const modem = $('modem').value;
  const encoder = encoderFor(modem, ctx.sampleRate);
  let samples;
  try {
    samples = encoder.encode(parseHex($('message').value, encoder.messageBytes));
  } finally {
    encoder.close();
  }
  // Computed samples through an AudioBufferSourceNode at the context's
  // rate reach the speaker unchanged (an oscillator would not).
  const buffer = ctx.createBuffer(1, samples.length, ctx.sampleRate);
  buffer.copyToChannel(samples, 0);
  const player = ctx.createBufferSource();
  player.buffer = buffer;
  player.connect(ctx.destination);
  if (params.get('capture')) {
    // What Web Audio rendered, kept for a test to decode elsewhere.
    const tap = new AudioWorkletNode(ctx, 'ondel-receiver', { processorOptions: { channels: 1 } });
    const kept = [];
    tap.port.onmessage = (e) => kept.push(e.data.samples);
    const mute = ctx.createGain();
    mute.gain.value = 0;
    player.connect(tap).connect(mute).connect(ctx.destination);
    player.onended = () => setTimeout(() => {
      tap.disconnect();
      const all = new Float32Array(kept.reduce((n, b) => n + b.length, 0));
      kept.reduce((at, b) => (all.set(b, at), at + b.length), 0);
      page.sent.push({ hex: $('message').value, rate: ctx.sampleRate, samples: all });
    }, 500);
  }
  player.start();
  status(`Sending ${$('message').value} (${modem}, ${(samples.length / ctx.sampleRate).toFixed(2)} s at ${ctx.sampleRate} Hz).`);
}

// One column of the spectrogram per frame: the 16-21 kHz bins, bottom up.
function draw() {
  if (!analyser) return;
  const canvas = $('spectrogram');
  const g = canvas.getContext('2d');
  const bins = new Float32Array(analyser.frequencyBinCount);
  analyser.getFloatFrequencyData(bins);
  const hz = context.sampleRate / analyser.fftSize;
  g.drawImage(canvas, -2, 0);
  for (let y = 0; y < canvas.height; y++) {
    const f = BAND[0] + ((canvas.height - 1 - y) / (canvas.height - 1)) * (BAND[1] - BAND[0]);
    const db = bins[Math.min(bins.length - 1, Math.round(f / hz))];
    const v = Math.max(0, Math.min(1, (db + 110) / 80));
    g.fillStyle = `hsl(${240 - 240 * v}, 100%, ${10 + 50 * v}%)`;
    g.fillRect(canvas.width - 2, y, 2, 1);
  }
  requestAnimationFrame(draw);
}

$('modem').value = ['dsss', 'brisktone', 'dtmf'].includes(params.get('modem')) ? params.get('modem') : 'dsss';
$('message').value = randomMessage($('modem').value);
$('modem').onchange = () => {
  $('message').value = randomMessage($('modem').value);
  if (page.listening) listen().catch(fail);
};
$('send').onclick = () => send().catch(fail);
$('listen').onclick = () => listen().catch(fail);
page.send = (hex) => {
  $('message').value = hex;
  return send();
};
if (params.get('listen')) listen().catch(fail);
