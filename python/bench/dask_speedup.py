"""The Dask archive run's speed-up: the same archive decoded on local
clusters of 1, 2 and 4 worker processes (one thread each), wall time from
submission to the last result (the clusters are started beforehand).

    python3 dask_speedup.py [--files 32] [--seconds 60] [--workers 1,2,4]
"""
import argparse
import tempfile
import time
from pathlib import Path

import numpy as np

import ondel
from ondel import cluster


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=32)
    parser.add_argument("--seconds", type=float, default=60, help="length of each file")
    parser.add_argument("--workers", default="1,2,4")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as temp:
        rate = 48000
        burst = ondel.encode(b"ondel!", rate=rate, silence=0)
        paths = []
        for i in range(args.files):
            audio = np.zeros(int(args.seconds * rate), np.float32)
            for start in range(rate, len(audio) - len(burst), 5 * rate):
                audio[start:start + len(burst)] += burst
            path = Path(temp) / f"rec{i:03d}.wav"
            ondel.write_audio(path, ondel.channel(audio, rate, snr_db=0, seed=i), rate)
            paths.append(path)
        print(f"dask_speedup: {args.files} files of {args.seconds:.0f} s", flush=True)
        reference = None
        walls = {}
        for n in [int(w) for w in args.workers.split(",")]:
            client = cluster.connect(workers=n)
            client.wait_for_workers(n)
            cluster.decode_files(paths[:n], client)  # every worker has imported ondel
            start = time.monotonic()
            results = cluster.decode_files(paths, client)
            walls[n] = time.monotonic() - start
            cluster.close(client)
            reference = reference or results
            assert results == reference
            print(f"dask_speedup: {n} worker(s): {walls[n]:.2f} s, "
                  f"speed-up {walls[min(walls)] / walls[n]:.2f}", flush=True)


if __name__ == "__main__":
    main()
