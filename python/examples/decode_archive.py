"""Decodes every audio file of an archive on a Dask cluster and writes one
JSON line per token, as `ondel decode --json` does, prefixed by the file.

    python3 examples/decode_archive.py [--scheduler tcp://host:8786 | --workers 4] FILE...

Without --scheduler (or ONDEL_SCHEDULER) a local cluster of --workers
processes runs it. On a multi-machine cluster every worker must see the
files under the same paths.
"""
import argparse
import json
import sys
import time

import ondel
from ondel import cluster


def main():
    parser = argparse.ArgumentParser(description="tokens of every file, on a Dask cluster")
    parser.add_argument("files", nargs="+")
    parser.add_argument("--scheduler", help="a Dask scheduler's address")
    parser.add_argument("--workers", type=int, default=2, help="local workers")
    parser.add_argument("--modem", default="dsss")
    args = parser.parse_args()

    client = cluster.connect(args.scheduler, workers=args.workers)
    workers = len(client.scheduler_info()["workers"])
    print(f"decode_archive: {len(args.files)} files on {workers} workers", file=sys.stderr)
    start = time.monotonic()
    results = cluster.decode_files(args.files, client, modem=args.modem)
    wall = time.monotonic() - start
    cluster.close(client)
    found = 0
    for path, tokens in results.items():
        for t in tokens:
            print(json.dumps({"file": path, "time": round(t.time, 4), "token": t.message.hex(),
                              "score": round(t.score, 2), "crc": t.crc}))
            found += 1
    print(f"decode_archive: {found} tokens in {len(results)} files, {wall:.2f} s",
          file=sys.stderr)


if __name__ == "__main__":
    main()
