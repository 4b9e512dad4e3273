"""Success rate of the modems against SNR through the acoustic channel, as
a plot: a sweep of the report's kind in a few lines of Python.

    python3 examples/sweep_snr.py --out snr.png [--tokens 20] [--scheduler tcp://host:8786]

With --scheduler (or ONDEL_SCHEDULER) the trials run on that Dask cluster;
with --workers N on a local one; else in this process.
"""
import argparse

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt

import ondel


def main():
    parser = argparse.ArgumentParser(description="success rate against SNR, as a plot")
    parser.add_argument("--out", default="snr.png", help="the plot (PNG)")
    parser.add_argument("--tokens", type=int, default=20, help="trials a point")
    parser.add_argument("--snr", default="-24,-20,-16,-12,-8,-4,0", help="SNR points, dB")
    parser.add_argument("--modems", default="dsss,dtmf")
    parser.add_argument("--workers", type=int, default=0, help="local Dask workers (0: none)")
    parser.add_argument("--scheduler", help="a Dask scheduler's address")
    args = parser.parse_args()

    sweep = ondel.Sweep("snr", [float(v) for v in args.snr.split(",")],
                        modems=args.modems.split(","), tokens_per_point=args.tokens, jobs=2)
    print(f"sweep_snr: {len(sweep.trials())} recordings", flush=True)
    if args.scheduler or args.workers:
        from ondel import cluster

        client = cluster.connect(args.scheduler, workers=args.workers or 2)
        trials = cluster.run_sweep(sweep, client)
        cluster.close(client)
    else:
        trials = sweep.run()

    for (modem, receiver), (snr, rate) in ondel.success_rates(trials).items():
        plt.plot(snr, 100 * rate, marker="o", label=modem)
        print(f"sweep_snr: {modem}: " + ", ".join(f"{s:g} dB {100 * r:.0f}%"
                                                   for s, r in zip(snr, rate)))
    plt.xlabel(ondel.AXES["snr"])
    plt.ylabel("tokens decoded, %")
    plt.legend()
    plt.grid(True)
    plt.savefig(args.out, dpi=100)
    print(f"sweep_snr: wrote {args.out}")


if __name__ == "__main__":
    main()
