// The AudioWorklet processor 'ondel-receiver': it takes the audio of its
// input (a microphone's MediaStreamAudioSourceNode, or any node) on the
// audio rendering thread and posts it to the main thread in blocks of
// `blockFrames` frames (processorOptions, default 2048), channels
// interleaved, with the block's RMS level. The decoder runs where the
// messages arrive (the main thread or a worker), never on the rendering
// thread, whose 128-frame deadline a DSSS query would miss. Nothing is
// dropped: each block is a fresh buffer, transferred.
//
//   await context.audioWorklet.addModule(new URL('receiver-worklet.js', import.meta.url));
//   const node = new AudioWorkletNode(context, 'ondel-receiver',
//       { processorOptions: { channels: 1 } });
//   node.port.onmessage = (e) => decoder.feed(e.data.samples);  // e.data.level too
class OndelReceiver extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = (options && options.processorOptions) || {};
    this.channels = Math.max(1, Math.min(8, o.channels | 0 || 1));
    this.blockFrames = Math.max(128, o.blockFrames | 0 || 2048);
    this.block = new Float32Array(this.blockFrames * this.channels);
    this.fill = 0;
    this.sum = 0;
  }

  process(inputs) {
    // An input without active sources is silence: a block in progress still
    // completes once its source has ended.
    const input = inputs[0] && inputs[0].length > 0 ? inputs[0] : [new Float32Array(128)];
    const frames = input[0].length;
    for (let i = 0; i < frames; i++) {
      for (let c = 0; c < this.channels; c++) {
        // A mono input fed to a multichannel receiver repeats its channel.
        const v = input[Math.min(c, input.length - 1)][i];
        this.block[this.fill++] = v;
        this.sum += v * v;
      }
      if (this.fill === this.block.length) {
        const level = Math.sqrt(this.sum / this.block.length);
        this.port.postMessage({ samples: this.block, level }, [this.block.buffer]);
        this.block = new Float32Array(this.blockFrames * this.channels);
        this.fill = 0;
        this.sum = 0;
      }
    }
    return true;
  }
}

registerProcessor('ondel-receiver', OndelReceiver);
