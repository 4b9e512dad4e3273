"""The channel and the sweeps from Python, and the plotting example."""
import os
import subprocess
import sys
from pathlib import Path

import numpy as np

import ondel

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


def test_channel_is_reproducible_and_applies_its_settings():
    audio = ondel.encode(b"ondel!", rate=48000)
    a = ondel.channel(audio, 48000, snr_db=0, seed=5)
    assert a.dtype == np.float32 and np.array_equal(a, ondel.channel(audio, 48000, snr_db=0, seed=5))
    assert not np.array_equal(a, ondel.channel(audio, 48000, snr_db=0, seed=6))
    stereo = ondel.channel(audio, 48000, output_channels=2, output_rate=44100, pad_before=1)
    assert stereo.shape == (len(audio) * 44100 // 48000 + 44100, 2) or \
        abs(stereo.shape[0] - (len(audio) * 44100 / 48000 + 44100)) < 3


def test_sweep_trials_run_anywhere_with_the_same_results():
    sweep = ondel.Sweep("snr", [-20, -8], modems=["dsss", "dtmf"], tokens_per_point=3, seed=4,
                        receivers=["none", "crc-list-decoding"])
    trials = sweep.run()
    assert len(trials) == 2 * 2 * 3 * 2
    # One recording at a time, backwards, in another process's copy of it.
    import pickle

    copy = pickle.loads(pickle.dumps(sweep))
    recordings = sweep.trials()
    one_by_one = [copy.run_trial(r) for r in reversed(recordings)][::-1]
    assert [t for ts in one_by_one for t in ts] == trials
    assert ondel.Sweep("snr", [-20, -8], modems=["dsss", "dtmf"], tokens_per_point=3, seed=4,
                       receivers=["none", "crc-list-decoding"], jobs=3).run() == trials
    rates = ondel.success_rates(trials)
    x, y = rates[("dsss", "none")]
    assert list(x) == [-20, -8] and y[1] >= y[0]


def test_plotting_example_writes_its_plot(tmp_path):
    out = tmp_path / "snr.png"
    done = subprocess.run([sys.executable, str(EXAMPLES / "sweep_snr.py"), "--out", str(out),
                           "--tokens", "2", "--snr=-20,-5"],
                          capture_output=True, text=True, env=dict(os.environ, MPLBACKEND="Agg"))
    assert done.returncode == 0, done.stderr
    assert "sweep_snr: dsss: -20 dB" in done.stdout
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
