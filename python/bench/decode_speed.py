"""Decode speed from Python against `ondel decode` on the same file, in one
run, alternating: the ratio of the two speeds (audio seconds per wall
second, each as the program measures its own decode; goal >= 0.9), for
ondel.decode_file on the file and for a Decoder fed the file's samples from
a numpy array in the tool's 0.1 s blocks.

    python3 decode_speed.py --ondel build/tools/ondel/ondel [--minutes 10] [--runs 5]
"""
import argparse
import re
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np

import ondel


def recording(path, rate, minutes, modem):
    """A token every 5 s in noise at |rate| Hz, |minutes| long."""
    message = b"ondel!" if modem == "dsss" else b"abc"
    burst = ondel.encode(message, modem=modem, rate=rate, silence=0)
    period = 5 * rate
    total = int(minutes * 60 * rate)
    audio = np.zeros(total, np.float32)
    for start in range(rate, total - len(burst), period):
        audio[start:start + len(burst)] += burst
    heard = ondel.channel(audio, rate, snr_db=0, seed=1)
    ondel.write_audio(path, heard, rate)
    return total / rate


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ondel", required=True, help="the ondel program")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--modem", default="dsss")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as temp:
        path = Path(temp) / "long.wav"
        seconds = recording(path, args.rate, args.minutes, args.modem)
        print(f"decode_speed: {seconds:.0f} s of {args.modem} at {args.rate} Hz, "
              f"{args.runs} runs each", flush=True)
        tool, python, blocks = [], [], []
        samples, rate = ondel.read_audio(path, np.int16)
        for run in range(args.runs):
            done = subprocess.run([args.ondel, "decode", "--no-progress", "--json",
                                   f"--modem={args.modem}", str(path)],
                                  capture_output=True, text=True, check=True)
            speed = float(re.search(r"([0-9.]+) x real time", done.stderr).group(1))
            tool.append(speed)
            start = time.perf_counter()
            tokens = ondel.decode_file(path, modem=args.modem)
            python.append(seconds / (time.perf_counter() - start))
            assert len(tokens) == len(done.stdout.splitlines())
            start = time.perf_counter()
            step = rate // 10
            with ondel.Decoder(args.modem, rate=rate) as decoder:
                found = []
                for i in range(0, len(samples), step):
                    found += decoder.decode(samples[i:i + step])
                found += decoder.finish()
            blocks.append(seconds / (time.perf_counter() - start))
            assert found == tokens
            print(f"decode_speed: run {run + 1}: ondel decode {tool[-1]:.1f} x real time, "
                  f"decode_file {python[-1]:.1f} x, Decoder on numpy blocks {blocks[-1]:.1f} x",
                  flush=True)
        t, p, b = statistics.median(tool), statistics.median(python), statistics.median(blocks)
        print(f"decode_speed: median ondel decode {t:.1f} x real time; decode_file {p:.1f} x, "
              f"ratio {p / t:.3f}; Decoder on numpy blocks {b:.1f} x, ratio {b / t:.3f}")


if __name__ == "__main__":
    main()
